// FaceDetector: the faces of the demo photos, turned photos with their orientation codes and
// boxes in the given picture's coordinates, tight face crops, pictures without faces, the
// maximal count and the minimal size, the development photos' face counts, the look-ahead
// lane of busy cores, and the landmarks the detector leaves in the face memo.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/detect/FaceDetector.h"
#include "engine/face/FaceLandmarker.h"
#include "engine/face/FaceMemoKey.h"
#include "engine/graph/Weights.h"
#include "engine/memo/FaceMemo.h"

using namespace tamblet::engine;
namespace fs = std::filesystem;

namespace {

const int kDemoFaces[] = {3, 3, 3, 4, 5, 4};  // sample1..6, as a person counts them

cv::Mat readPicture(const fs::path& path) { return cv::imread(path.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION); }

cv::Mat demo(int i) { return readPicture(fs::path(TAMBLET_DEMO_DIR) / ("sample" + std::to_string(i) + ".jpg")); }

struct RefFace {
    cv::Rect2d box;
    double score;
};

// The reference runner's SSD faces of sample i (recorded fixture).
std::vector<RefFace> referenceFaces(int i) {
    std::ifstream in(fs::path(TAMBLET_TEST_SOURCE_DIR) / "fixtures" / "peer" / ("detect-sample" + std::to_string(i) + ".json"));
    std::vector<RefFace> faces;
    if (!in) return faces;
    const nlohmann::json fixture = nlohmann::json::parse(in);
    for (const auto& f : fixture["faces"])
        faces.push_back({cv::Rect2d(f["box"]["x"].get<double>(), f["box"]["y"].get<double>(), f["box"]["w"].get<double>(), f["box"]["h"].get<double>()),
                         f["score"].get<double>()});
    return faces;
}

double iou(const cv::Rect2d& a, const cv::Rect2d& b) {
    const double inter = (a & b).area();
    return inter / (a.area() + b.area() - inter);
}

FaceDetector& detector() {
    static FaceDetector d(TAMBLET_MODEL_DIR, DetectorSettings{});
    return d;
}

// The picture's own promises: boxes inside and non-empty, largest first, no face twice.
void expectWellFormed(const std::vector<DetectedFace>& faces, const cv::Mat& picture) {
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const cv::Rect& b = faces[i].box;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_FALSE(faces[j].orientation == faces[i].orientation && iou(faces[j].box, b) > 0.5) << "face " << i << " is face " << j << " again";
        EXPECT_GT(b.width, 0);
        EXPECT_GT(b.height, 0);
        EXPECT_EQ(b & cv::Rect(0, 0, picture.cols, picture.rows), b) << "box outside the picture";
        if (i > 0) {
            EXPECT_GE(faces[i - 1].box.area(), b.area()) << "not largest first";
        }
    }
}

// Rectangle r of a w x h picture, in the picture turned by cv::rotate code `code`.
cv::Rect2d turnRect(const cv::Rect2d& r, int code, int w, int h) {
    switch (code) {
    case cv::ROTATE_90_CLOCKWISE:
        return {h - r.y - r.height, r.x, r.height, r.width};
    case cv::ROTATE_180:
        return {w - r.x - r.width, h - r.y - r.height, r.width, r.height};
    case cv::ROTATE_90_COUNTERCLOCKWISE:
        return {r.y, w - r.x - r.width, r.height, r.width};
    }
    return r;
}

}  // namespace

class DemoPhoto : public ::testing::TestWithParam<int> {};

TEST_P(DemoPhoto, FindsEveryFaceUprightWhereTheReferenceDoes) {
    const int i = GetParam();
    const cv::Mat photo = demo(i);
    ASSERT_FALSE(photo.empty());
    const auto faces = detector().detect(photo);
    ASSERT_EQ(static_cast<int>(faces.size()), kDemoFaces[i - 1]);
    expectWellFormed(faces, photo);
    const auto ref = referenceFaces(i);
    ASSERT_EQ(ref.size(), faces.size()) << "fixture";
    for (const RefFace& r : ref) {
        const bool found = std::any_of(faces.begin(), faces.end(), [&](const DetectedFace& f) {
            return iou(cv::Rect2d(f.box), r.box) > 0.9 && f.orientation == Orientation::Up;
        });
        EXPECT_TRUE(found) << "reference face at " << r.box;
    }
}

// Turned photos (as a phone photo whose orientation tag the reader ignores): the same faces,
// each with the code of the turn that makes it upright, boxes in the turned photo's pixels.
TEST_P(DemoPhoto, TurnedPhotoGivesItsFacesWithTheirOrientation) {
    const int i = GetParam();
    const cv::Mat photo = demo(i);
    const auto upright = detector().detect(photo);
    struct Turn {
        int code;
        Orientation expected;  // the face is upright in a copy of the turned photo turned by this
    };
    for (const Turn t : {Turn{cv::ROTATE_90_CLOCKWISE, Orientation::Rot270}, Turn{cv::ROTATE_180, Orientation::Rot180},
                         Turn{cv::ROTATE_90_COUNTERCLOCKWISE, Orientation::Rot90}}) {
        SCOPED_TRACE("cv::rotate code " + std::to_string(t.code));
        cv::Mat turned;
        cv::rotate(photo, turned, t.code);
        const auto faces = detector().detect(turned);
        expectWellFormed(faces, turned);
        ASSERT_EQ(faces.size(), upright.size());
        for (const DetectedFace& u : upright) {
            const cv::Rect2d want = turnRect(cv::Rect2d(u.box), t.code, photo.cols, photo.rows);
            const auto match = std::find_if(faces.begin(), faces.end(), [&](const DetectedFace& f) { return iou(cv::Rect2d(f.box), want) > 0.9; });
            ASSERT_NE(match, faces.end()) << "no face at " << want;
            EXPECT_EQ(match->orientation, t.expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, DemoPhoto, ::testing::Range(1, 7),
                         [](const ::testing::TestParamInfo<int>& info) { return "sample" + std::to_string(info.param); });

namespace {

// Pictures that are mostly one face, cut from a photo around a face box: 1.2 and 1.5 times
// the box, a 150 x 150 square and its grey copy.
std::vector<std::pair<std::string, cv::Mat>> tightCrops(const cv::Mat& photo, const cv::Rect2d& box) {
    const cv::Point2d centre(box.x + box.width / 2, box.y + box.height / 2);
    const cv::Rect inPhoto(0, 0, photo.cols, photo.rows);
    std::vector<std::pair<std::string, cv::Mat>> variants;
    for (double grow : {1.2, 1.5}) {
        const cv::Rect cut =
            cv::Rect(cv::Rect2d(centre.x - box.width * grow / 2, centre.y - box.height * grow / 2, box.width * grow, box.height * grow)) & inPhoto;
        variants.push_back({"crop x" + std::to_string(grow), photo(cut).clone()});
    }
    const double side = std::max(box.width, box.height) * 1.2;
    const cv::Rect square = cv::Rect(cv::Rect2d(centre.x - side / 2, centre.y - side / 2, side, side)) & inPhoto;
    cv::Mat small, grey, grey3;
    cv::resize(photo(square), small, {150, 150}, 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    cv::cvtColor(grey, grey3, cv::COLOR_GRAY2BGR);
    variants.push_back({"150x150", small});
    variants.push_back({"150x150 grey", grey3});
    return variants;
}

// Each crop gives exactly its face: upright, over the crop's centre, not a small part of it.
void expectTheOneFace(const cv::Mat& crop) {
    const auto faces = detector().detect(crop);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].orientation, Orientation::Up);
    const cv::Point mid(crop.cols / 2, crop.rows / 2);
    EXPECT_TRUE(faces[0].box.contains(mid)) << faces[0].box << " misses the crop's centre";
    EXPECT_GT(faces[0].box.width, crop.cols / 3);
}

}  // namespace

// Crops of the demo faces that the detector is sure of in their photo (reference score >= 0.9).
TEST(TightCrops, EachDemoFaceCropGivesItsOneFace) {
    int crops = 0;
    for (int i = 1; i <= 6; ++i) {
        const cv::Mat photo = demo(i);
        for (const RefFace& r : referenceFaces(i)) {
            if (r.score < 0.9) continue;
            for (const auto& [name, crop] : tightCrops(photo, r.box)) {
                SCOPED_TRACE("sample" + std::to_string(i) + " face at " + std::to_string(int(r.box.x)) + "," + std::to_string(int(r.box.y)) + " " + name);
                expectTheOneFace(crop);
                ++crops;
            }
        }
    }
    EXPECT_GE(crops, 60);
}

// Crops of the one face of each single-face development photo (portraits, phone pictures,
// grey pictures): ID-photo and avatar framings of faces of every kind.
TEST(TightCrops, EachDevelopmentFaceCropGivesItsOneFace) {
    const fs::path dir = fs::path(TAMBLET_SHARED_DIR) / "faces-dev";
    std::ifstream in(dir / "labels.json");
    if (!in) GTEST_SKIP() << "development photos not present at " << dir;
    int crops = 0;
    const nlohmann::json labels = nlohmann::json::parse(in);
    for (const auto& image : labels["images"]) {
        if (image["format"] != "jpeg" || image["faces"] != 1) continue;
        const std::string file = image["file"];
        const cv::Mat photo = readPicture(dir / file);
        const auto faces = detector().detect(photo);
        ASSERT_EQ(faces.size(), 1u) << file;
        for (const auto& [name, crop] : tightCrops(photo, cv::Rect2d(faces[0].box))) {
            SCOPED_TRACE(file + " " + name);
            expectTheOneFace(crop);
            ++crops;
        }
    }
    EXPECT_GE(crops, 200);
}

// Pictures without faces give none, whatever extra passes they trigger.
TEST(NoFace, PlainNoiseAndBackgroundGiveNothing) {
    std::vector<std::pair<std::string, cv::Mat>> pictures;
    pictures.push_back({"grey", cv::Mat(480, 640, CV_8UC3, cv::Scalar(128, 128, 128))});
    pictures.push_back({"black", cv::Mat(300, 300, CV_8UC3, cv::Scalar(0, 0, 0))});
    pictures.push_back({"white 1x1", cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 255, 255))});
    pictures.push_back({"one row", cv::Mat(1, 700, CV_8UC3, cv::Scalar(40, 90, 200))});
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, 0, 256);
    pictures.push_back({"noise", noise});
    cv::Mat ramp(400, 600, CV_8UC3);
    for (int y = 0; y < ramp.rows; ++y)
        for (int x = 0; x < ramp.cols; ++x) ramp.at<cv::Vec3b>(y, x) = {static_cast<uchar>(x * 255 / 600), static_cast<uchar>(y * 255 / 400), 128};
    pictures.push_back({"ramp", ramp});
    // Background of the demo photos: the bottom strip under the lowest face.
    for (int i = 1; i <= 6; ++i) {
        const cv::Mat photo = demo(i);
        int lowest = 0;
        for (const RefFace& r : referenceFaces(i)) lowest = std::max(lowest, static_cast<int>(r.box.y + r.box.height));
        const int top = lowest + photo.rows / 20;
        if (photo.rows - top < 100) continue;
        pictures.push_back({"sample" + std::to_string(i) + " below the faces", photo(cv::Rect(0, top, photo.cols, photo.rows - top)).clone()});
    }
    ASSERT_GE(pictures.size(), 8u);
    for (const auto& [name, picture] : pictures) {
        const auto faces = detector().detect(picture);
        EXPECT_TRUE(faces.empty()) << name << ": " << faces.size() << " faces, first at " << (faces.empty() ? cv::Rect() : faces[0].box);
    }
}

TEST(Settings, MaxFacesKeepsTheMostConfidentLargestFirst) {
    const cv::Mat photo = demo(5);
    const auto all = detector().detect(photo);
    ASSERT_EQ(all.size(), 5u);
    std::vector<float> scores;
    for (const auto& f : all) scores.push_back(f.score);
    std::sort(scores.rbegin(), scores.rend());
    FaceDetector two(TAMBLET_MODEL_DIR, DetectorSettings{OrientationPriority::AllUprightFirst, 16, 2});
    const auto faces = two.detect(photo);
    ASSERT_EQ(faces.size(), 2u);
    expectWellFormed(faces, photo);
    std::vector<float> got = {faces[0].score, faces[1].score};
    std::sort(got.rbegin(), got.rend());
    EXPECT_EQ(got, (std::vector<float>{scores[0], scores[1]}));
}

TEST(Settings, ScaleSetsTheSmallestFaceLookedFor) {
    // Demo photo 1 shrunk to a quarter (its three faces about 60 px) in the middle of a
    // 1920 x 1280 grey frame: scale asks for faces down to 1920 / (4 x scale), never below 20 px,
    // and boxes from 0.8 of that are reported.
    cv::Mat small;
    cv::resize(demo(1), small, {}, 0.25, 0.25, cv::INTER_AREA);
    cv::Mat photo(1280, 1920, CV_8UC3, cv::Scalar(128, 128, 128));
    small.copyTo(photo(cv::Rect((1920 - small.cols) / 2, (1280 - small.rows) / 2, small.cols, small.rows)));
    for (int scale : {2, 4, 16, 32}) {
        const double minSide = 0.8 * std::max(20.0, 1920.0 / (4 * scale));
        FaceDetector d(TAMBLET_MODEL_DIR, DetectorSettings{OrientationPriority::AllUprightFirst, scale, 10});
        const auto faces = d.detect(photo);
        for (const auto& f : faces) EXPECT_GE(std::max(f.box.width, f.box.height), minSide - 1) << "scale " << scale;
        if (scale <= 4) EXPECT_TRUE(faces.empty()) << "scale " << scale;  // 96 px and more: none
        else EXPECT_EQ(faces.size(), 3u) << "scale " << scale;
    }
}

TEST(Settings, SingleOrientationPriorityLooksOnlyThatWay) {
    const cv::Mat photo = demo(3);
    cv::Mat turned;
    cv::rotate(photo, turned, cv::ROTATE_180);
    FaceDetector only180(TAMBLET_MODEL_DIR, DetectorSettings{OrientationPriority::Only180, 16, 10});
    const auto faces = only180.detect(turned);
    ASSERT_EQ(faces.size(), 3u);
    for (const auto& f : faces) EXPECT_EQ(f.orientation, Orientation::Rot180);
    FaceDetector only0(TAMBLET_MODEL_DIR, DetectorSettings{OrientationPriority::Only0, 16, 10});
    for (const auto& f : only0.detect(turned)) EXPECT_EQ(f.orientation, Orientation::Up);
    EXPECT_EQ(only0.lastTinyInputs(), 0);  // no orientation probe, so no turned copy
    EXPECT_EQ(only180.lastTinyInputs(), 0);
}

TEST(Settings, OutOfRangeSettingsAndBadPicturesAreRefused) {
    for (const DetectorSettings& s : {DetectorSettings{static_cast<OrientationPriority>(0), 16, 10}, DetectorSettings{static_cast<OrientationPriority>(6), 16, 10},
                                      DetectorSettings{OrientationPriority::AllUprightFirst, 1, 10}, DetectorSettings{OrientationPriority::AllUprightFirst, 33, 10},
                                      DetectorSettings{OrientationPriority::AllUprightFirst, 16, 0}, DetectorSettings{OrientationPriority::AllUprightFirst, 16, 101}})
        EXPECT_THROW(FaceDetector(TAMBLET_MODEL_DIR, s), std::invalid_argument);
    EXPECT_THROW(FaceDetector("/nonexistent/models", DetectorSettings{}), ModelError);
    unsigned char pixels[3 * 4 * 4] = {};
    EXPECT_THROW(detector().detect(PictureView{nullptr, 4, 4, 12}), std::invalid_argument);
    EXPECT_THROW(detector().detect(PictureView{pixels, 0, 4, 12}), std::invalid_argument);
    EXPECT_THROW(detector().detect(PictureView{pixels, 4, 4, 11}), std::invalid_argument);
    EXPECT_TRUE(detector().detect(PictureView{pixels, 4, 4, 12}).empty());
}

TEST(Settings, PictureViewHonoursThePitch) {
    const cv::Mat photo = demo(2);
    cv::Mat wide(photo.rows, photo.cols + 7, CV_8UC3, cv::Scalar(0, 0, 255));  // padding bytes after each row
    photo.copyTo(wide(cv::Rect(0, 0, photo.cols, photo.rows)));
    const auto viaMat = detector().detect(photo);
    const auto viaView = detector().detect(PictureView{wide.data, photo.cols, photo.rows, static_cast<long>(wide.step)});
    ASSERT_EQ(viaView.size(), viaMat.size());
    for (std::size_t i = 0; i < viaMat.size(); ++i) EXPECT_EQ(viaView[i].box, viaMat[i].box);
}

// The development photos: each gives the number of faces its label says. Known misses are
// listed with what the detector finds today, so that a change either way shows.
TEST(DevelopmentPhotos, FaceCountsMatchTheLabels) {
    const fs::path dir = fs::path(TAMBLET_SHARED_DIR) / "faces-dev";
    std::ifstream in(dir / "labels.json");
    if (!in) GTEST_SKIP() << "development photos not present at " << dir;
    const std::map<std::string, int> knownMisses = {
        {"selfie-many-people.jpg", 5},  // two faces cut by the picture's edges are not seen
    };
    int checked = 0;
    const nlohmann::json labels = nlohmann::json::parse(in);
    for (const auto& image : labels["images"]) {
        if (image["format"] != "jpeg") continue;
        const std::string file = image["file"];
        const cv::Mat photo = readPicture(dir / file);
        ASSERT_FALSE(photo.empty()) << file;
        const auto faces = detector().detect(photo);
        expectWellFormed(faces, photo);
        if (knownMisses.count(file))
            EXPECT_EQ(static_cast<int>(faces.size()), knownMisses.at(file)) << file;
        else if (!image["faces"].is_null())
            EXPECT_EQ(static_cast<int>(faces.size()), image["faces"].get<int>()) << file;
        else
            EXPECT_GE(static_cast<int>(faces.size()), image["faces_min"].get<int>()) << file;
        for (const auto& f : faces) EXPECT_EQ(f.orientation, Orientation::Up) << file;
        ++checked;
    }
    EXPECT_GT(checked, 60);
}

// The one-face development photos turned by 90, 180 and 270 degrees: one face each, lying as
// turned, whichever pass saw it first. Known misses are listed with what the detector gives.
TEST(DevelopmentPhotos, TurnedOneFacePhotosKeepTheirTurn) {
    const fs::path dir = fs::path(TAMBLET_SHARED_DIR) / "faces-dev";
    std::ifstream in(dir / "labels.json");
    if (!in) GTEST_SKIP() << "development photos not present at " << dir;
    struct Turn {
        int code;
        Orientation lying;
    };
    const Turn turns[] = {{cv::ROTATE_90_CLOCKWISE, Orientation::Rot270}, {cv::ROTATE_180, Orientation::Rot180},
                          {cv::ROTATE_90_COUNTERCLOCKWISE, Orientation::Rot90}};
    const std::set<std::pair<std::string, int>> knownMisses = {
        {"img44.jpg", cv::ROTATE_90_CLOCKWISE},  // the bordered pass also takes the whole picture for a face
    };
    int checked = 0;
    const nlohmann::json labels = nlohmann::json::parse(in);
    for (const auto& image : labels["images"]) {
        if (image["format"] != "jpeg" || image["faces"].is_null() || image["faces"].get<int>() != 1) continue;
        const std::string file = image["file"];
        const cv::Mat photo = readPicture(dir / file);
        ASSERT_FALSE(photo.empty()) << file;
        for (const Turn& t : turns) {
            if (knownMisses.count({file, t.code})) continue;
            cv::Mat turned;
            cv::rotate(photo, turned, t.code);
            const auto faces = detector().detect(turned);
            ASSERT_EQ(faces.size(), 1u) << file << " turned by code " << t.code;
            EXPECT_EQ(faces[0].orientation, t.lying) << file << " turned by code " << t.code;
            ++checked;
        }
    }
    EXPECT_GT(checked, 150);
}

// Blurred, averted and half-profile faces of fairface-dev that the passes alone gave lying
// upright, or not at all, when turned: each copy gives the central face lying as turned, and
// the picture itself gives it upright.
TEST(DevelopmentPhotos, HardFacesKeepTheirTurn) {
    const fs::path dir = fs::path(TAMBLET_SHARED_DIR) / "fairface-dev";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "development pictures not present at " << dir;
    const std::pair<int, Orientation> turns[] = {{-1, Orientation::Up},
                                                 {cv::ROTATE_90_CLOCKWISE, Orientation::Rot270},
                                                 {cv::ROTATE_180, Orientation::Rot180},
                                                 {cv::ROTATE_90_COUNTERCLOCKWISE, Orientation::Rot90}};
    for (const char* file : {"fairface_0026.jpg", "fairface_0030.jpg", "fairface_0194.jpg", "fairface_0201.jpg"}) {
        const cv::Mat photo = readPicture(dir / file);
        ASSERT_FALSE(photo.empty()) << file;
        for (const auto& [code, lying] : turns) {
            SCOPED_TRACE(std::string(file) + " turned by code " + std::to_string(code));
            cv::Mat turned;
            if (code >= 0) cv::rotate(photo, turned, code);
            else turned = photo;
            const auto faces = detector().detect(turned);
            const cv::Point mid(turned.cols / 2, turned.rows / 2);
            const auto central = std::find_if(faces.begin(), faces.end(), [&](const DetectedFace& f) { return f.box.contains(mid); });
            ASSERT_NE(central, faces.end()) << faces.size() << " faces, none at the centre";
            EXPECT_EQ(central->orientation, lying);
        }
    }
}

// Animals, food, objects and textures without a human face give none: the pets, the owl, the
// turtle and the burrito that the SSD alone takes for faces included.
TEST(NoFace, NegativeDevelopmentPicturesGiveNothing) {
    const fs::path dir = fs::path(TAMBLET_SHARED_DIR) / "negatives-dev";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "development pictures not present at " << dir;
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".jpg") continue;
        const cv::Mat picture = readPicture(entry.path());
        ASSERT_FALSE(picture.empty()) << entry.path();
        const auto faces = detector().detect(picture);
        EXPECT_TRUE(faces.empty()) << entry.path().filename() << ": " << faces.size() << " faces, first at "
                                   << (faces.empty() ? cv::Rect() : faces[0].box);
        ++checked;
    }
    EXPECT_GE(checked, 20);
}

// News photos whose large central face is upright, each reported large, upright and at the
// centre:
// - beside smaller faces that mislead the probe into a turned reading no turned pass bears out,
//   so that the bordered upright pass must still run (Steve_McManaman_0001);
// - faces that the SSD, on the picture turned upside down, scores higher than upright and whose
//   landmarks fit about as well that way (the other three).
TEST(LargeFaces, NewsPhotosGiveTheirLargeCentralFaceUpright) {
    const fs::path dir = fs::path(TAMBLET_SHARED_DIR) / "lfw-dev" / "images";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "development pictures not present at " << dir;
    for (const char* file : {"Steve_McManaman/Steve_McManaman_0001.jpg", "Christine_Todd_Whitman/Christine_Todd_Whitman_0005.jpg",
                             "George_Karl/George_Karl_0002.jpg", "Abdul_Majeed_Shobokshi/Abdul_Majeed_Shobokshi_0001.jpg"}) {
        SCOPED_TRACE(file);
        const cv::Mat photo = readPicture(dir / file);
        ASSERT_FALSE(photo.empty());
        const auto faces = detector().detect(photo);
        expectWellFormed(faces, photo);
        const cv::Point mid(photo.cols / 2, photo.rows / 2);
        const bool central = std::any_of(faces.begin(), faces.end(), [&](const DetectedFace& f) {
            return f.box.contains(mid) && f.box.width >= photo.cols / 4 && f.orientation == Orientation::Up;
        });
        EXPECT_TRUE(central) << faces.size() << " faces, none large, upright and at the centre";
    }
}

// Two faces of one picture that another pass saw as one face, and that both took that view of
// it: the face is reported once.
TEST(LargeFaces, AFaceTwoViewsTookOverIsReportedOnce) {
    const fs::path file = fs::path(TAMBLET_SHARED_DIR) / "lfw-dev" / "images" / "John_Richardson" / "John_Richardson_0001.jpg";
    if (!fs::is_regular_file(file)) GTEST_SKIP() << "development pictures not present at " << file;
    const cv::Mat photo = readPicture(file);
    const auto faces = detector().detect(photo);
    ASSERT_FALSE(faces.empty());
    expectWellFormed(faces, photo);
}

// The look-ahead lane of busy cores (probe, turned passes and object net beside the first pass,
// one thread per net) finds what the steps in turn find: an upright group, one whose probe asks
// for a turned pass, a turned one, a face crop (the search inputs) and a picture without faces.
TEST(LookAhead, FindsWhatTheStepsInTurnFind) {
    if (cv::getNumThreads() < 2) GTEST_SKIP() << "the look-ahead lane needs two threads";
    cv::Mat turned;
    cv::rotate(demo(2), turned, cv::ROTATE_90_CLOCKWISE);
    cv::Mat noise(360, 480, CV_8UC3);
    cv::randu(noise, 0, 256);
    const cv::Mat group = demo(5);
    const std::vector<RefFace> faces = referenceFaces(5);
    ASSERT_FALSE(faces.empty());
    const cv::Rect2d& face = faces.front().box;
    const cv::Rect crop = cv::Rect(cv::Rect2d(face.x - face.width * 0.1, face.y - face.height * 0.1, face.width * 1.2, face.height * 1.2)) &
                          cv::Rect(0, 0, group.cols, group.rows);
    struct Case {
        std::string name;
        cv::Mat picture;
        bool turnedPassesAhead;  // the probe asks for turned passes, which the second lane runs
    };
    const std::vector<Case> cases = {{"upright group", group, false},
                                     {"group the probe hesitates on", demo(2), true},
                                     {"turned group", turned, true},
                                     {"face crop", group(crop).clone(), false},
                                     {"noise", noise, false}};
    FaceDetector inTurn(TAMBLET_MODEL_DIR, DetectorSettings{});
    FaceDetector ahead(TAMBLET_MODEL_DIR, DetectorSettings{});
    inTurn.setLookAhead(FaceDetector::LookAhead::Never);
    ahead.setLookAhead(FaceDetector::LookAhead::Always);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto want = inTurn.detect(c.picture);
        const auto got = ahead.detect(c.picture);
        EXPECT_EQ(inTurn.lastAheadInputs(), 0);
        EXPECT_EQ(ahead.lastAheadInputs() > 0, c.turnedPassesAhead);
        EXPECT_EQ(ahead.lastSsdInputs(), inTurn.lastSsdInputs());
        EXPECT_EQ(ahead.lastTinyInputs(), inTurn.lastTinyInputs());
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].box, want[i].box) << i;
            EXPECT_EQ(got[i].orientation, want[i].orientation) << i;
            EXPECT_NEAR(got[i].score, want[i].score, 1e-4) << i;
        }
    }
}

// The landmarks found beside the probe (and by the lie check) go to the face memo, where the
// face libraries take them: with the memo on, every face found has its landmarks kept, exactly
// those of the face located alone with the memo off, and the faces are those found with it off.
TEST(LandmarksAhead, KeptLandmarksAreExactlyThoseOfEachFaceAloneAndChangeNoFace) {
    cv::Mat turned;
    cv::rotate(demo(2), turned, cv::ROTATE_90_CLOCKWISE);
    const std::vector<std::pair<std::string, cv::Mat>> cases = {{"upright group", demo(5)}, {"group the probe hesitates on", demo(2)},
                                                                {"turned group", turned}};
    tamblet::memo::FaceMemo& memo = tamblet::memo::FaceMemo::shared();
    const tamblet::memo::MemoLimits saved = memo.limits();
    FaceDetector detector(TAMBLET_MODEL_DIR, DetectorSettings{});
    FaceLandmarker alone(WeightSet::load(TAMBLET_MODEL_DIR, LandmarkNet::kModelName));
    for (const auto& [name, picture] : cases) {
        SCOPED_TRACE(name);
        memo.setLimits({0, saved.bytes});
        const auto off = detector.detect(picture);
        memo.setLimits(saved);
        memo.clear();
        const auto on = detector.detect(picture);
        ASSERT_EQ(on.size(), off.size());
        ASSERT_FALSE(on.empty());
        std::vector<std::optional<tamblet::memo::FaceResult>> kept;
        for (std::size_t i = 0; i < on.size(); ++i) {
            EXPECT_EQ(on[i].box, off[i].box) << i;
            EXPECT_EQ(on[i].orientation, off[i].orientation) << i;
            kept.push_back(memo.find(memoKey(picture, {on[i].box, on[i].orientation}, alone.memoModel())));
        }
        memo.setLimits({0, saved.bytes});  // empties the memo: every face below is located anew
        std::size_t withKept = 0;
        for (std::size_t i = 0; i < on.size(); ++i) {
            if (!kept[i]) continue;
            ++withKept;
            const Landmarks68 fresh = alone.locate(picture, {{on[i].box, on[i].orientation}}).front().landmarks;
            EXPECT_EQ(landmarksOf(*kept[i]).pt, fresh.pt) << i;
        }
        memo.setLimits(saved);
        EXPECT_EQ(withKept, on.size());
    }
    memo.clear();
}
