// The recognition operating point through the engine, as the program uses it: on the
// development photos (skipped when absent), the first face the detector reports in each
// picture, its feature (product framing) as a block, decoded back, and the score of every
// labelled pair. Score > 0.8 must accept at least 95 % of the 140 same-person pairs and at most
// 0.1 % of the 380 different-person pairs (none). A picture that cannot be read or shows no
// face gives its pairs no score: such a same-person pair counts as not accepted.
// Also the gender band on the labelled photos: no face called the wrong gender.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/face/FaceEstimator.h"
#include "engine/face/FaceRecognizer.h"
#include "engine/face/ScoreMap.h"
#include "engine/detect/FaceDetector.h"

namespace te = tamblet::engine;
namespace fs = std::filesystem;

namespace {

struct DevFace {
    std::vector<std::uint8_t> feature;
    te::AgeGender ageGender;
};

class DevelopmentPhotos : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const fs::path dev = fs::path(TAMBLET_SHARED_DIR) / "faces-dev";
        if (!fs::exists(dev / "pairs.tsv") || !fs::exists(fs::path(TAMBLET_MODEL_DIR) / "face_recognition_model.bin")) return;
        te::FaceDetector detector(TAMBLET_MODEL_DIR, te::DetectorSettings{});  // the program's settings
        te::FaceRecognizer recognizer(TAMBLET_MODEL_DIR);
        te::FaceEstimator estimator(TAMBLET_MODEL_DIR);
        std::ifstream in(dev / "labels.json");
        const auto labels = nlohmann::json::parse(in);
        faces_ = new std::map<std::string, std::optional<DevFace>>;
        for (const auto& img : labels["images"]) {
            const std::string file = img["file"];
            std::optional<DevFace> face;
            // The program reads JPEG only (one .jpg here is a WebP file, which it refuses).
            const cv::Mat bgr = img["format"] == "jpeg"
                                    ? cv::imread((dev / file).string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION)
                                    : cv::Mat();
            if (!bgr.empty()) {
                const auto found = detector.detect(bgr);
                if (!found.empty()) {
                    const te::FaceRegion region{found.front().box, found.front().orientation};
                    face = DevFace{te::encodeFeature(recognizer.extract(bgr, region)), estimator.estimate(bgr, {region}).front()};
                }
            }
            (*faces_)[file] = face;
        }
    }
    static void TearDownTestSuite() {
        delete faces_;
        faces_ = nullptr;
    }
    void SetUp() override {
        if (!faces_) GTEST_SKIP() << "no development photos (or models) at " << TAMBLET_SHARED_DIR << "/faces-dev";
    }
    static std::map<std::string, std::optional<DevFace>>* faces_;
};
std::map<std::string, std::optional<DevFace>>* DevelopmentPhotos::faces_ = nullptr;

TEST_F(DevelopmentPhotos, ScoreAboveEightTenthsIsAStrictOperatingPoint) {
    std::ifstream pairsIn(fs::path(TAMBLET_SHARED_DIR) / "faces-dev" / "pairs.tsv");
    int same = 0, sameAccepted = 0, different = 0, differentAccepted = 0;
    std::string line, accepts;
    while (std::getline(pairsIn, line)) {
        std::istringstream ls(line);
        std::string a, b, kind;
        if (!(std::getline(ls, a, '\t') && std::getline(ls, b, '\t') && std::getline(ls, kind))) continue;
        const bool isSame = kind.rfind("same", 0) == 0;
        (isSame ? same : different)++;
        const auto& fa = (*faces_)[a];
        const auto& fb = (*faces_)[b];
        if (!fa || !fb) continue;
        const auto x = te::decodeFeature(fa->feature.data(), std::ptrdiff_t(fa->feature.size()));
        const auto y = te::decodeFeature(fb->feature.data(), std::ptrdiff_t(fb->feature.size()));
        ASSERT_TRUE(x && y);
        const float score = te::ScoreMap::of(x->alignment).score(te::descriptorDistance(x->descriptor, y->descriptor));
        if (score > 0.8f) {
            (isSame ? sameAccepted : differentAccepted)++;
            if (!isSame) accepts += " " + a + "/" + b;
        }
    }
    ASSERT_EQ(same, 140);
    ASSERT_EQ(different, 380);
    RecordProperty("same_accepted", sameAccepted);
    RecordProperty("different_accepted", differentAccepted);
    EXPECT_GE(sameAccepted * 100, same * 95) << sameAccepted << " of " << same << " same-person pairs above 0.8";
    EXPECT_LE(differentAccepted * 1000, different) << "different-person pairs above 0.8:" << accepts;
}

TEST_F(DevelopmentPhotos, GenderBandCallsNoFaceTheWrongGender) {
    std::ifstream in(fs::path(TAMBLET_SHARED_DIR) / "faces-dev" / "labels.json");
    const auto labels = nlohmann::json::parse(in);
    int judged = 0, wrong = 0, unknown = 0;
    for (const auto& img : labels["images"]) {
        if (!img["gender"].is_string()) continue;
        const auto& f = (*faces_)[img["file"].get<std::string>()];
        if (!f) continue;
        const te::Gender g = te::genderOf(f->ageGender.maleProbability);
        if (g == te::Gender::Unknown) {
            ++unknown;
            continue;
        }
        ++judged;
        if ((g == te::Gender::Male) != (img["gender"] == "male")) ++wrong;
    }
    EXPECT_GE(judged + unknown, 55);
    EXPECT_EQ(wrong, 0);
    EXPECT_LE(unknown, 2);
}

}  // namespace
