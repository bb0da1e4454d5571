// The raw SSD and tiny detectors against the reference runner on the six demo photos, fed the
// same pixels (fixtures recorded by tools/peer-fixtures/record.sh from the photos decoded by
// cv::imread, EXIF orientation ignored). The raw path keeps the reference's coordinate quirks.
// The nets run in fp32 here, as the reference does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/graph/Precision.h"
#include "engine/nets/SsdDetector.h"
#include "engine/nets/TinyDetector.h"

using namespace tamblet::engine;
namespace fs = std::filesystem;

namespace {

// A photo that can't be read comes back as an empty Mat, so each caller asserts on empty() before
// using it.
cv::Mat readPhoto(const std::string& name) {
    return cv::imread((fs::path(TAMBLET_DEMO_DIR) / name).string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// A file that can't be opened gives a null json, which the tests turn into a "fixture missing"
// failure. A file that opens but holds malformed JSON makes parse throw instead.
nlohmann::json fixture(const std::string& name) {
    std::ifstream in(fs::path(TAMBLET_TEST_SOURCE_DIR) / "fixtures" / "peer" / name);
    if (!in) return {};
    return nlohmann::json::parse(in);
}

// The reference runs in fp32; so do the nets held against it.
template <class Net>
Net& fp32Net() {
    // The static local builds one net per Net type, on first use, and every later call returns
    // that same instance. The process default precision is switched to fp32 just around the
    // constructor and then put back, so nets built elsewhere keep the default they had.
    static Net* net = [] {
        const Precision before = defaultPrecision();
        setDefaultPrecision(Precision::Fp32);
        auto* made = new Net(TAMBLET_MODEL_DIR);
        setDefaultPrecision(before);
        return made;
    }();
    return *net;
}

SsdDetector& ssd() { return fp32Net<SsdDetector>(); }

}  // namespace

class SsdAgreement : public ::testing::TestWithParam<int> {};

TEST_P(SsdAgreement, BoxesWithinHalfPixelScoresWithin1e3) {
    const std::string sample = "sample" + std::to_string(GetParam());
    const nlohmann::json ref = fixture("detect-" + sample + ".json");
    ASSERT_FALSE(ref.is_null()) << "fixture missing: run tools/peer-fixtures/record.sh";
    const cv::Mat photo = readPhoto(sample + ".jpg");
    ASSERT_FALSE(photo.empty());
    // The fixture's boxes are in pixels, so a photo of another size would make every difference
    // below meaningless; stop here instead.
    ASSERT_EQ(photo.cols, ref["width"].get<int>());
    ASSERT_EQ(photo.rows, ref["height"].get<int>());

    // detect() takes no photo: it works on what prepare() last loaded into this shared instance,
    // so the two calls must stay paired and in this order.
    ssd().prepare(photo, SquareCanvas::padded(photo.cols, photo.rows));
    const auto found = ssd().detect();
    // This must be an ASSERT, because the loop indexes the reference faces with positions from
    // found.
    ASSERT_EQ(found.size(), ref["faces"].size());
    double worstBox = 0, worstScore = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {  // both in descending score order
        const auto& r = ref["faces"][i];
        // The raw detection is turned into pixel coordinates for this photo's size before it is
        // compared.
        const cv::Rect2f b = SsdDetector::referenceBox(found[i], photo.cols, photo.rows);
        // Signed differences for x, y, width and height. Each is judged alone: x 100.3 against
        // 100.0 passes, 100.6 fails, however well the other three match.
        const double d[] = {b.x - r["box"]["x"].get<double>(), b.y - r["box"]["y"].get<double>(), b.width - r["box"]["w"].get<double>(),
                            b.height - r["box"]["h"].get<double>()};
        for (double v : d) {
            EXPECT_LE(std::abs(v), 0.5) << sample << " face " << i;
            worstBox = std::max(worstBox, std::abs(v));
        }
        const double ds = std::abs(found[i].score - r["score"].get<double>());
        EXPECT_LE(ds, 1e-3) << sample << " face " << i;
        worstScore = std::max(worstScore, ds);
    }
    // The worst values go into the test report even when all checks pass, so drift towards the
    // limits can be seen before it fails.
    RecordProperty("worst_box_px", std::to_string(worstBox));
    RecordProperty("worst_score", std::to_string(worstScore));
    std::printf("%s: %zu faces, worst box difference %.3g px, worst score difference %.3g\n", sample.c_str(), found.size(), worstBox,
                worstScore);
}

// Range excludes its end, so this runs 1 to 6, and the name generator labels the cases sample1 to
// sample6.
INSTANTIATE_TEST_SUITE_P(Demo, SsdAgreement, ::testing::Range(1, 7),
                         [](const ::testing::TestParamInfo<int>& info) { return "sample" + std::to_string(info.param); });

class TinyAgreement : public ::testing::TestWithParam<int> {};

TEST_P(TinyAgreement, BoxesWithinHalfPixelScoresWithin1e3) {
    TinyDetector& tiny = fp32Net<TinyDetector>();
    const std::string sample = "sample" + std::to_string(GetParam());
    const nlohmann::json ref = fixture("detect-tiny-" + sample + ".json");
    ASSERT_FALSE(ref.is_null()) << "fixture missing: run tools/peer-fixtures/record.sh";
    const cv::Mat photo = readPhoto(sample + ".jpg");
    ASSERT_FALSE(photo.empty());
    // Unlike the SSD detector, this one takes the photo and returns its boxes in a single call.
    const auto found = tiny.detect(photo);
    ASSERT_EQ(found.size(), ref["faces"].size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto& r = ref["faces"][i];
        const TinyBox& b = found[i];
        // TinyBox holds fractions of the photo, so x and w are scaled by the columns, y and h by
        // the rows. For example, x 0.25 in a 640 px wide photo is 160 px, and a reference of 160.4
        // passes.
        EXPECT_NEAR(b.x * photo.cols, r["box"]["x"].get<double>(), 0.5) << sample << " face " << i;
        EXPECT_NEAR(b.y * photo.rows, r["box"]["y"].get<double>(), 0.5) << sample << " face " << i;
        EXPECT_NEAR(b.w * photo.cols, r["box"]["w"].get<double>(), 0.5) << sample << " face " << i;
        EXPECT_NEAR(b.h * photo.rows, r["box"]["h"].get<double>(), 0.5) << sample << " face " << i;
        EXPECT_NEAR(b.score, r["score"].get<double>(), 1e-3) << sample << " face " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Demo, TinyAgreement, ::testing::Range(1, 7),
                         [](const ::testing::TestParamInfo<int>& info) { return "sample" + std::to_string(info.param); });

TEST(TinyDetectorGraph, IsDescribedLayerByLayerWithShapes) {
    // Built directly rather than through fp32Net, since the shapes checked below depend on the
    // input size of 320 passed here.
    const TinyDetector tiny(TAMBLET_MODEL_DIR, 320);
    const std::string d = tiny.describe();
    // rfind with position 0 can match only at the very start, so this is a "begins with" test.
    EXPECT_EQ(d.rfind("input 1x320x320x3\n", 0), 0u) << d;
    EXPECT_NE(d.find("conv0/filters"), std::string::npos) << d;
    EXPECT_NE(d.find("conv5/pointwise_filter"), std::string::npos) << d;
    int depthwise = 0;
    // Counts the occurrences by resuming each search one character past the last hit; with no hit
    // the loop body never runs and the count stays 0.
    for (std::size_t at = d.find(" depthwise 3x3/1 pad 1,1,1,1"); at != std::string::npos; at = d.find(" depthwise 3x3/1 pad 1,1,1,1", at + 1)) ++depthwise;
    EXPECT_EQ(depthwise, 5) << d;
    // The 10x10 grid follows from the 320 input, a reduction by 32 on each side; another input
    // size would need another expected shape.
    EXPECT_NE(d.find("output 0: 1x10x10x25\n"), std::string::npos) << d;
}
