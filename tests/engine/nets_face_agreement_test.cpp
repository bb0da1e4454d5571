// The three per-face nets against the reference runner on all faces of the six demo photos:
// same pixels (cv::imread), the reference's own boxes and crops; landmarks within 0.5 px,
// age within 0.1 year, gender probability within 1e-3, descriptors within 1e-4 (Euclidean).
// The nets run in fp32 here, as the reference does. Also checks that the reference crops cut
// from the reference landmarks are the same integers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/graph/Precision.h"
#include "engine/nets/AgeGenderNet.h"
#include "engine/nets/DescriptorNet.h"
#include "engine/face/FaceAligner.h"
#include "engine/input/CropInput.h"
#include "engine/nets/LandmarkNet.h"

namespace te = tamblet::engine;
using nlohmann::json;

namespace {

// For crops only, which the fixture stores as whole numbers. Detection boxes have fractions that
// get<int> would cut off, so the tests read those as double.
cv::Rect rectOf(const json& j) { return {j["x"].get<int>(), j["y"].get<int>(), j["w"].get<int>(), j["h"].get<int>()}; }

// j must hold at least 68 [x, y] pairs, in the same point order as the net's output, since points
// are compared index by index.
te::Landmarks68 landmarksOf(const json& j) {
    te::Landmarks68 lm;
    for (std::size_t i = 0; i < 68; ++i) lm.pt[i] = {j[i][0].get<double>(), j[i][1].get<double>()};
    return lm;
}

// The fixture JSON is parsed once for the suite and shared by all its tests, which only read it;
// each test loads the nets it needs itself.
class NetAgreement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before any test body runs, so that the nets built there pick it up.
        te::setDefaultPrecision(te::Precision::Fp32);  // the reference runs in fp32
        std::ifstream in(std::string(TAMBLET_TEST_SOURCE_DIR) + "/fixtures/peer/facenets-samples.json");
        ASSERT_TRUE(in) << "fixture missing";
        fixture_ = new json(json::parse(in));
    }
    static void TearDownTestSuite() {
        delete fixture_;
        // Cleared so that a repeated run of the suite in one process starts from null, not from a
        // freed pointer.
        fixture_ = nullptr;
    }
    // Skipping in SetUp keeps the test body from running. The presence of this one model file
    // stands for the whole set, and the check also applies to the tests that use only the JSON.
    void SetUp() override {
        if (!std::filesystem::exists(std::string(TAMBLET_MODEL_DIR) + "/face_landmark_68_model.bin"))
            GTEST_SKIP() << "models not fetched into " << TAMBLET_MODEL_DIR;
    }
    static cv::Mat picture(const std::string& file) {
        cv::Mat m = cv::imread(std::string(TAMBLET_DEMO_DIR) + "/" + file, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        // ASSERT macros need a void function, so a helper that returns a value records the failure
        // with EXPECT and still hands back the empty Mat.
        EXPECT_FALSE(m.empty()) << file;
        return m;
    }
    static te::WeightSet weights(const char* model) { return te::WeightSet::load(TAMBLET_MODEL_DIR, model); }

    // Static because SetUpTestSuite fills it before any test object exists.
    static json* fixture_;
};
json* NetAgreement::fixture_ = nullptr;

// The other tests loop over whatever the fixture lists, so a truncated one would leave their worst
// values at 0 and pass. These totals rule that out.
TEST_F(NetAgreement, FixtureCoversTheDemoFaces) {
    int faces = 0;
    for (const auto& img : (*fixture_)["images"]) faces += static_cast<int>(img["faces"].size());
    EXPECT_EQ((*fixture_)["images"].size(), 6u);
    EXPECT_EQ(faces, 22);
}

// No net and no photo is involved: the picture size, boxes and landmarks all come from the
// fixture. A failure here therefore points at the crop arithmetic alone.
TEST_F(NetAgreement, CropsFromBoxesAndLandmarksAreTheReferenceIntegers) {
    for (const auto& img : (*fixture_)["images"]) {
        const cv::Size pic(img["width"].get<int>(), img["height"].get<int>());
        for (const auto& f : img["faces"]) {
            const auto& b = f["box"];
            const cv::Rect2d box(b["x"].get<double>(), b["y"].get<double>(), b["w"].get<double>(), b["h"].get<double>());
            const te::Landmarks68 lm = landmarksOf(f["landmarks"]);
            EXPECT_EQ(te::clipFloor(box, pic), rectOf(f["crops"]["landmarks"])) << img["file"];
            EXPECT_EQ(te::referenceAgeGenderCrop(lm, pic), rectOf(f["crops"]["ageGender"])) << img["file"];
            EXPECT_EQ(te::referenceDescriptorCrop(lm, pic), rectOf(f["crops"]["descriptor"])) << img["file"];
        }
    }
}

TEST_F(NetAgreement, LandmarksWithinHalfAPixel) {
    te::LandmarkNet net(weights(te::LandmarkNet::kModelName));
    double worst = 0;
    for (const auto& img : (*fixture_)["images"]) {
        const cv::Mat bgr = picture(img["file"]);
        for (const auto& f : img["faces"]) {
            // The reference shifts crop-relative points by the raw (unfloored) box origin.
            const cv::Point2d origin(f["box"]["x"].get<double>(), f["box"]["y"].get<double>());
            // Example: a box at x 40.7 and a crop-relative point at 10.0 give 50.7. Adding the
            // floored 40 would land 0.7 px away, already past the 0.5 limit.
            const te::Landmarks68 got =
                net.detect(bgr, rectOf(f["crops"]["landmarks"]), te::LandmarkDecode::Reference).shifted(origin);
            const te::Landmarks68 want = landmarksOf(f["landmarks"]);
            // The maximum runs over the Euclidean distance of every point of every face, so a
            // single stray point fails the test; nothing is averaged away.
            for (std::size_t k = 0; k < 68; ++k) worst = std::max(worst, cv::norm(got.pt[k] - want.pt[k]));
        }
    }
    RecordProperty("worst_px", std::to_string(worst));
    EXPECT_LT(worst, 0.5);
}

TEST_F(NetAgreement, AgeAndGenderProbability) {
    te::AgeGenderNet net(weights(te::AgeGenderNet::kModelName));
    double worstAge = 0, worstP = 0;
    for (const auto& img : (*fixture_)["images"]) {
        const cv::Mat bgr = picture(img["file"]);
        std::vector<cv::Rect> crops;
        for (const auto& f : img["faces"]) crops.push_back(rectOf(f["crops"]["ageGender"]));
        const auto got = net.estimate(bgr, crops);  // one batch per picture
        // Results are matched to faces by position, so the batch must return one entry per crop,
        // in the order the crops were pushed.
        ASSERT_EQ(got.size(), crops.size());
        for (std::size_t i = 0; i < crops.size(); ++i) {
            const auto& f = img["faces"][i];
            // The fixture stores the probability of the gender it names, while the net gives that
            // of male. A maleProbability of 0.2 becomes 0.8 here and "female" below; exactly 0.5
            // also counts as female.
            const float p = std::max(got[i].maleProbability, 1.f - got[i].maleProbability);
            worstAge = std::max(worstAge, std::abs(double(got[i].age) - f["age"].get<double>()));
            worstP = std::max(worstP, std::abs(double(p) - f["genderProbability"].get<double>()));
            EXPECT_EQ(got[i].maleProbability > 0.5f ? "male" : "female", f["gender"].get<std::string>());
        }
    }
    RecordProperty("worst_age", std::to_string(worstAge));
    RecordProperty("worst_gender_p", std::to_string(worstP));
    EXPECT_LT(worstAge, 0.1);
    EXPECT_LT(worstP, 1e-3);
}

TEST_F(NetAgreement, DescriptorsWithin1e4) {
    te::DescriptorNet net(weights(te::DescriptorNet::kModelName));
    double worst = 0;
    for (const auto& img : (*fixture_)["images"]) {
        const cv::Mat bgr = picture(img["file"]);
        for (const auto& f : img["faces"]) {
            // The crop comes from the fixture, not from our landmarks, so an error in the landmark
            // net can't show up as a descriptor difference.
            const te::Descriptor got = net.compute(bgr, rectOf(f["crops"]["descriptor"]));
            te::Descriptor want;
            for (std::size_t k = 0; k < te::kDescriptorSize; ++k) want[k] = f["descriptor"][k].get<float>();
            worst = std::max(worst, te::descriptorDistance(got, want));
        }
    }
    RecordProperty("worst_distance", std::to_string(worst));
    EXPECT_LT(worst, 1e-4);
}

// The whole reference chain from the float detection box alone: landmarks (reference decoding,
// shifted by the raw box origin) -> our own crops -> age/gender and descriptor.
TEST_F(NetAgreement, WholeChainFromTheBoxAlone) {
    te::LandmarkNet landmarks(weights(te::LandmarkNet::kModelName));
    te::AgeGenderNet ageGender(weights(te::AgeGenderNet::kModelName));
    te::DescriptorNet descriptor(weights(te::DescriptorNet::kModelName));
    double worstAge = 0, worstDistance = 0;
    for (const auto& img : (*fixture_)["images"]) {
        const cv::Mat bgr = picture(img["file"]);
        for (const auto& f : img["faces"]) {
            const auto& b = f["box"];
            const cv::Rect2d box(b["x"].get<double>(), b["y"].get<double>(), b["w"].get<double>(), b["h"].get<double>());
            // From here on only the box is taken from the fixture; the landmarks are our own, and
            // both crops below are derived from them.
            const te::Landmarks68 lm =
                landmarks.detect(bgr, te::clipFloor(box, bgr.size()), te::LandmarkDecode::Reference).shifted(box.tl());
            const cv::Rect agCrop = te::referenceAgeGenderCrop(lm, bgr.size());
            const cv::Rect descCrop = te::referenceDescriptorCrop(lm, bgr.size());
            // Our landmarks may differ slightly from the reference, yet the crops must still come
            // out as the same integers, or the later nets would see different pixels.
            EXPECT_EQ(agCrop, rectOf(f["crops"]["ageGender"]));
            EXPECT_EQ(descCrop, rectOf(f["crops"]["descriptor"]));
            // This passes a single crop and gets one result, so the chain also covers the call
            // form that the batched age test above doesn't use.
            worstAge = std::max(worstAge, std::abs(double(ageGender.estimate(bgr, agCrop).age) - f["age"].get<double>()));
            te::Descriptor want;
            for (std::size_t k = 0; k < te::kDescriptorSize; ++k) want[k] = f["descriptor"][k].get<float>();
            worstDistance = std::max(worstDistance, te::descriptorDistance(descriptor.compute(bgr, descCrop), want));
        }
    }
    // The limits are the same as in the single-net tests: running the steps in sequence is allowed
    // no extra error.
    EXPECT_LT(worstAge, 0.1);
    EXPECT_LT(worstDistance, 1e-4);
}

}  // namespace
