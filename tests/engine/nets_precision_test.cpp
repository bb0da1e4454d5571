// The nets in bfloat16 against themselves in fp32, on the demo photos and their faces (the
// reference runner's crops): boxes within 1.5 px, face scores within 0.02, landmarks within
// 1 px, age within 1 year, gender probability within 0.02, descriptors at cosine >= 0.999.
// Also: the choice of precision, and its fallback to fp32 without native bfloat16 or without
// VNNI (run again by CTest with oneDNN's instruction set capped, see CMakeLists.txt).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/graph/Precision.h"
#include "engine/nets/AgeGenderNet.h"
#include "engine/nets/DescriptorNet.h"
#include "engine/nets/LandmarkNet.h"
#include "engine/nets/ObjectDetector.h"
#include "engine/nets/SsdDetector.h"
#include "engine/nets/TinyDetector.h"

namespace te = tamblet::engine;
using nlohmann::json;

namespace {

cv::Mat photo(const std::string& file) {
    return cv::imread(std::string(TAMBLET_DEMO_DIR) + "/" + file, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

cv::Rect rectOf(const json& j) { return {j["x"].get<int>(), j["y"].get<int>(), j["w"].get<int>(), j["h"].get<int>()}; }

// A net made while the process-wide choice is `p`.
template <class Net, class... Args>
std::unique_ptr<Net> madeIn(te::Precision p, Args&&... args) {
    const te::Precision before = te::defaultPrecision();
    te::setDefaultPrecision(p);
    auto net = std::make_unique<Net>(std::forward<Args>(args)...);
    te::setDefaultPrecision(before);
    return net;
}

// The worst differences between two detections of the same faces: box edges in pixels, scores.
struct DetectionGap {
    double box = 0, score = 0;
    void add(const cv::Rect2f& got, const cv::Rect2f& want, float gotScore, float wantScore) {
        for (double d : {got.x - want.x, got.y - want.y, got.br().x - want.br().x, got.br().y - want.br().y}) box = std::max(box, std::abs(d));
        score = std::max(score, double(std::abs(gotScore - wantScore)));
    }
    void expectWithinGoals() const {
        ::testing::Test::RecordProperty("worst_box_px", std::to_string(box));
        ::testing::Test::RecordProperty("worst_score", std::to_string(score));
        EXPECT_LE(box, 1.5);
        EXPECT_LE(score, 0.02);
    }
};

// A net that ran on oneDNN lists its steps with their kernels: one left on oneDNN's reference
// kernels runs many times slower than the rest.
void expectFastKernels(const std::string& described) {
    EXPECT_NE(described.find("oneDNN steps"), std::string::npos) << described;
    EXPECT_EQ(described.find("[ref"), std::string::npos) << described;
}

class Bf16Agreement : public ::testing::Test {
protected:
    void SetUp() override {
        if (!te::bf16Supported()) GTEST_SKIP() << "this processor has no native bfloat16; the fp32 fallback is tested below";
        if (!std::filesystem::exists(std::string(TAMBLET_MODEL_DIR) + "/face_landmark_68_model.bin"))
            GTEST_SKIP() << "models not fetched into " << TAMBLET_MODEL_DIR;
        std::ifstream in(std::string(TAMBLET_TEST_SOURCE_DIR) + "/fixtures/peer/facenets-samples.json");
        ASSERT_TRUE(in) << "fixture missing";
        fixture_ = json::parse(in);
    }
    static te::WeightSet weights(const char* model) { return te::WeightSet::load(TAMBLET_MODEL_DIR, model); }
    json fixture_;
};

TEST_F(Bf16Agreement, SsdBoxesAndScores) {
    auto fp32 = madeIn<te::SsdDetector>(te::Precision::Fp32, TAMBLET_MODEL_DIR);
    auto bf16 = madeIn<te::SsdDetector>(te::Precision::Bf16, TAMBLET_MODEL_DIR);
    DetectionGap gap;
    for (int k = 1; k <= 6; ++k) {
        const std::string name = "sample" + std::to_string(k) + ".jpg";
        const cv::Mat bgr = photo(name);
        ASSERT_FALSE(bgr.empty()) << name;
        const auto canvas = te::SquareCanvas::padded(bgr.cols, bgr.rows);
        fp32->prepare(bgr, canvas);
        const auto want = fp32->detect();
        bf16->prepare(bgr, canvas);
        const auto got = bf16->detect();
        ASSERT_EQ(got.size(), want.size()) << name;
        for (std::size_t i = 0; i < got.size(); ++i)
            gap.add(te::SsdDetector::referenceBox(got[i], bgr.cols, bgr.rows), te::SsdDetector::referenceBox(want[i], bgr.cols, bgr.rows), got[i].score,
                    want[i].score);
    }
    gap.expectWithinGoals();
    expectFastKernels(bf16->describe());
}

TEST_F(Bf16Agreement, TinyDetectorBoxesAndScores) {
    auto fp32 = madeIn<te::TinyDetector>(te::Precision::Fp32, TAMBLET_MODEL_DIR);
    auto bf16 = madeIn<te::TinyDetector>(te::Precision::Bf16, TAMBLET_MODEL_DIR);
    DetectionGap gap;
    for (int k = 1; k <= 6; ++k) {
        const cv::Mat bgr = photo("sample" + std::to_string(k) + ".jpg");
        const auto want = fp32->detect(bgr), got = bf16->detect(bgr);
        ASSERT_EQ(got.size(), want.size()) << k;
        const auto inPixels = [&](const te::TinyBox& b) { return cv::Rect2f(b.x * bgr.cols, b.y * bgr.rows, b.w * bgr.cols, b.h * bgr.rows); };
        for (std::size_t i = 0; i < got.size(); ++i) gap.add(inPixels(got[i]), inPixels(want[i]), got[i].score, want[i].score);
    }
    gap.expectWithinGoals();
    expectFastKernels(bf16->describe());
}

TEST_F(Bf16Agreement, PerFaceNets) {
    auto lmFp32 = madeIn<te::LandmarkNet>(te::Precision::Fp32, weights(te::LandmarkNet::kModelName));
    auto lmBf16 = madeIn<te::LandmarkNet>(te::Precision::Bf16, weights(te::LandmarkNet::kModelName));
    auto agFp32 = madeIn<te::AgeGenderNet>(te::Precision::Fp32, weights(te::AgeGenderNet::kModelName));
    auto agBf16 = madeIn<te::AgeGenderNet>(te::Precision::Bf16, weights(te::AgeGenderNet::kModelName));
    auto dFp32 = madeIn<te::DescriptorNet>(te::Precision::Fp32, weights(te::DescriptorNet::kModelName));
    auto dBf16 = madeIn<te::DescriptorNet>(te::Precision::Bf16, weights(te::DescriptorNet::kModelName));
    double worstPoint = 0, worstAge = 0, worstP = 0, worstCosine = 1;
    int faces = 0;
    for (const auto& img : fixture_["images"]) {
        const cv::Mat bgr = photo(img["file"]);
        ASSERT_FALSE(bgr.empty());
        for (const auto& f : img["faces"]) {
            ++faces;
            const cv::Rect lmCrop = rectOf(f["crops"]["landmarks"]);
            const auto a = lmFp32->detect(bgr, lmCrop, te::LandmarkDecode::Exact), b = lmBf16->detect(bgr, lmCrop, te::LandmarkDecode::Exact);
            for (std::size_t k = 0; k < 68; ++k) worstPoint = std::max(worstPoint, cv::norm(a.pt[k] - b.pt[k]));
            const cv::Rect agCrop = rectOf(f["crops"]["ageGender"]);
            const auto x = agFp32->estimateWithMirror(bgr, agCrop), y = agBf16->estimateWithMirror(bgr, agCrop);
            worstAge = std::max(worstAge, double(std::abs(x.age - y.age)));
            worstP = std::max(worstP, double(std::abs(x.maleProbability - y.maleProbability)));
            const cv::Rect dCrop = rectOf(f["crops"]["descriptor"]);
            const te::Descriptor u = dFp32->compute(bgr, dCrop), v = dBf16->compute(bgr, dCrop);
            const double dot = std::inner_product(u.begin(), u.end(), v.begin(), 0.0);
            const double nu = std::sqrt(std::inner_product(u.begin(), u.end(), u.begin(), 0.0));
            const double nv = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
            worstCosine = std::min(worstCosine, dot / (nu * nv));
        }
    }
    EXPECT_EQ(faces, 22);
    expectFastKernels(lmBf16->describe());
    expectFastKernels(agBf16->describe());
    expectFastKernels(dBf16->describe());
    RecordProperty("worst_landmark_px", std::to_string(worstPoint));
    RecordProperty("worst_age", std::to_string(worstAge));
    RecordProperty("worst_gender_p", std::to_string(worstP));
    RecordProperty("worst_descriptor_cosine", std::to_string(worstCosine));
    std::printf("landmarks %.3f px, age %.3f y, P(male) %.4f, descriptor cosine %.6f\n", worstPoint, worstAge, worstP, worstCosine);
    EXPECT_LE(worstPoint, 1.0);
    EXPECT_LE(worstAge, 1.0);
    EXPECT_LE(worstP, 0.02);
    EXPECT_GE(worstCosine, 0.999);
}

// Asked for bf16, the engine runs it only where the processor has it; elsewhere it runs fp32
// and gives fp32's answers. CTest runs this again with oneDNN capped below bfloat16 (see
// CMakeLists.txt), so both sides are checked on this machine.
TEST(PrecisionChoice, AskedBf16IsWhatTheProcessorAllows) {
    if (const char* cap = std::getenv("ONEDNN_MAX_CPU_ISA")) {
        ASSERT_FALSE(te::bf16Supported()) << "ONEDNN_MAX_CPU_ISA=" << cap;
    }
    const te::Precision before = te::defaultPrecision();
    te::setDefaultPrecision(te::Precision::Bf16);
    const te::Precision chosen = te::defaultPrecision();
    te::setDefaultPrecision(before);
    EXPECT_EQ(chosen, te::bf16Supported() ? te::Precision::Bf16 : te::Precision::Fp32);

    auto asked = madeIn<te::TinyDetector>(te::Precision::Bf16, TAMBLET_MODEL_DIR);
    auto fp32 = madeIn<te::TinyDetector>(te::Precision::Fp32, TAMBLET_MODEL_DIR);
    const cv::Mat bgr = photo("sample1.jpg");
    const auto a = asked->detect(bgr), b = fp32->detect(bgr);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    if (te::bf16Supported()) return;  // the bf16 answers are held against fp32 above
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].score, b[i].score);
    }
}

// The table's nets run in int8 where oneDNN has int8 kernels: with VNNI (u8 at 0..255) and
// with AVX2 alone (u8 at 0..127); below AVX2 in fp32, with fp32's answers (CTest runs this
// again with oneDNN capped to AVX2 and to AVX, see CMakeLists.txt).
TEST(PrecisionChoice, TheTablesNetsRunInt8WhereOneDnnHasInt8Kernels) {
    if (const char* cap = std::getenv("ONEDNN_MAX_CPU_ISA"); cap && std::string(cap) == "AVX2") {
        ASSERT_FALSE(te::vnniSupported()) << "ONEDNN_MAX_CPU_ISA=" << cap;
        ASSERT_TRUE(te::int8Supported()) << "ONEDNN_MAX_CPU_ISA=" << cap;
    }
    if (const char* cap = std::getenv("ONEDNN_MAX_CPU_ISA"); cap && std::string(cap) == "AVX") {
        ASSERT_FALSE(te::int8Supported()) << "ONEDNN_MAX_CPU_ISA=" << cap;
    }
    const auto weights = te::WeightSet::load(TAMBLET_MODEL_DIR, te::DescriptorNet::kModelName);
    auto chosen = madeIn<te::DescriptorNet>(te::Precision::Int8, weights);
    auto fp32 = madeIn<te::DescriptorNet>(te::Precision::Fp32, weights);
    const cv::Mat bgr = photo("sample1.jpg");
    ASSERT_FALSE(bgr.empty());
    const cv::Rect crop(380, 330, 250, 250);
    const te::Descriptor a = chosen->compute(bgr, crop), b = fp32->compute(bgr, crop);
    const std::string described = chosen->describe();
    if (te::int8Supported()) {
        EXPECT_NE(described.find("u8*s8"), std::string::npos) << described;
        expectFastKernels(described);
        // A fraction of the distance between two people (0.54 and more on faces-dev).
        EXPECT_LT(te::descriptorDistance(a, b), 0.05f);
        return;
    }
    EXPECT_EQ(described.find("s8"), std::string::npos) << described;
    EXPECT_EQ(described.find("bf16"), std::string::npos) << described;
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
}

// The default runs the object net in bf16 with its picture-side convolution and its heads in
// fp32 where the processor has bf16, else in fp32 with fp32's answers.
TEST(PrecisionChoice, TheObjectNetsEndsStayFp32) {
    auto chosen = madeIn<te::ObjectDetector>(te::Precision::Int8, TAMBLET_MODEL_DIR, 320);
    auto fp32 = madeIn<te::ObjectDetector>(te::Precision::Fp32, TAMBLET_MODEL_DIR, 320);
    const cv::Mat bgr = photo("sample1.jpg");
    ASSERT_FALSE(bgr.empty());
    const auto a = chosen->detect(bgr, 0.3f), b = fp32->detect(bgr, 0.3f);
    ASSERT_FALSE(b.empty());
    const std::string described = chosen->describe();
    const std::string steps = described.substr(described.find("oneDNN steps"));
    if (!te::bf16Supported()) {
        EXPECT_EQ(steps.find("bf16"), std::string::npos) << steps;
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].box, b[i].box) << i;
        return;
    }
    expectFastKernels(described);
    // Its steps, one a line: the first convolution reads the picture, the last ones are heads.
    std::vector<std::string> convs;
    std::istringstream lines(steps);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" conv") != std::string::npos || line.find(" depthwise") != std::string::npos) convs.push_back(line);
    ASSERT_GT(convs.size(), 4u);
    EXPECT_NE(convs.front().find("f32*f32"), std::string::npos) << steps;
    EXPECT_NE(convs.back().find("f32*f32"), std::string::npos) << steps;
    EXPECT_NE(convs[convs.size() / 2].find("bf16*bf16"), std::string::npos) << steps;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].label, b[i].label) << i;
}

TEST(PrecisionChoice, NamesParse) {
    EXPECT_EQ(te::parsePrecision("fp32"), te::Precision::Fp32);
    EXPECT_EQ(te::parsePrecision("bf16"), te::Precision::Bf16);
    EXPECT_EQ(te::parsePrecision("int8"), te::Precision::Int8);
    EXPECT_EQ(te::parsePrecision("INT8"), std::nullopt);
    EXPECT_EQ(te::parsePrecision("fp16"), std::nullopt);
    EXPECT_EQ(te::parsePrecision(""), std::nullopt);
    for (const auto p : {te::Precision::Fp32, te::Precision::Bf16, te::Precision::Int8})
        EXPECT_EQ(te::parsePrecision(te::precisionName(p)), p);
}

}  // namespace
