// The analysis pipeline and matching against scripted fakes of the face libraries: which
// call runs when and with what, the result table, per-call storage and the FPU mask.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "FakeVendor.h"
#include "sdk/FaceSDK.h"
#include "toolkit/Bitmap.h"
#include "toolkit/FpuMask.h"
#include "toolkit/TrackedHeap.h"

namespace {

using fake::Fake;

class Probe : public TFaceSDK {
public:
    Probe() : TFaceSDK(fake::Api()) {}
};

// A 24-bit bitmap whose pixel (x, y) has blue x, green y, red 7.
tk::TBitmap Picture24(int w, int h) {
    tk::TBitmap b;
    b.NewPicture(tk::pf24bit, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Blue and green wrap at 256, so in a picture 641 wide columns 0, 256 and 512 have the
            // same blue.
            std::uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 7;
        }
    return b;
}

// Scripts three faces whose boxes, orientations and ages all differ, so a result stored under the
// wrong face is noticed. Call it after the script is reset and before a case changes single
// values, or those changes are overwritten.
void ThreeFaces() {
    Fake().rects = {{10, 10, 50, 60}, {100, 20, 140, 70}, {200, 30, 230, 80}};
    Fake().orients = {1, 2, 3};
    Fake().ages = {31, 42, 53};
    Fake().genders = {0, 1, 0};
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The script is global and keeps its recorded calls, so without this reset one test would
        // see the codes and calls of the test before it.
        Fake() = fake::FakeScript{};
        base_ = tk::LiveBlockCount();
    }
    // Blocks allocated since SetUp other than the five work buffers of a running engine set.
    std::size_t Live(int workBuffers = 5) const {
        // The subtraction is unsigned: with fewer blocks than work buffers it wraps to a huge
        // number, so a comparison with 0 fails then too. Pass 4 when one engine did not start.
        return tk::LiveBlockCount() - base_ - static_cast<std::size_t>(workBuffers);
    }
    std::size_t base_ = 0;
};

}  // namespace

TEST_F(PipelineTest, A24BitPictureIsDescribedOverItsOwnRows) {
    Probe sdk;
    const tk::TBitmap picture = Picture24(641, 480);
    std::unique_ptr<TFaceBaseInfoList> faces;
    std::unique_ptr<TFaceModels> models;
    EXPECT_TRUE(sdk.DRAGfromBmp(picture, faces, models));  // no face: true
    ASSERT_EQ(Fake().detectImages.size(), 1u);
    const auto& image = Fake().detectImages[0];
    EXPECT_EQ(image.u32PixelArrayFormat, 0x201u);
    EXPECT_EQ(image.i32Width, 641);
    EXPECT_EQ(image.i32Height, 480);
    // 641 × 3 = 1923 bytes, rounded up to a multiple of 4.
    EXPECT_EQ(image.pi32Pitch[0], 1924);
    // An interleaved picture uses one plane only, so the other three must be empty and not hold
    // leftover values.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(image.ppu8Plane[i], nullptr);
        EXPECT_EQ(image.pi32Pitch[i], 0);
    }
    // The first plane starts with the top-left pixel, blue first.
    ASSERT_EQ(Fake().detectFirstRow.size(), 3u * 641);
    // The fake kept its own copy of the row, because the raster itself is already released when
    // the call returns. The size is asserted first so that the comparison cannot run past the
    // copy.
    EXPECT_EQ(0, std::memcmp(Fake().detectFirstRow.data(), picture.ScanLine(0), 3 * 641));
    // Nothing appended; the raster was released.
    ASSERT_TRUE(faces && models);
    EXPECT_EQ(faces->Count(), 0);
    EXPECT_EQ(models->Count(), 0);
    // Both containers still exist here, so the 0 also shows that only pixel and feature memory is
    // counted, not the containers themselves.
    EXPECT_EQ(Live(), 0u);
}

TEST_F(PipelineTest, OtherDepthsReachTheEnginesAsBlueGreenRedRows) {
    struct Case {
        const char* name;
        tk::TPixelFormat format;
        int width;
        // Runs after NewPicture, since the rows must exist before they are written. Bytes that a
        // fill leaves alone are expected to be 0.
        std::function<void(tk::TBitmap&)> fill;
        std::vector<std::uint8_t> firstPixels;  // blue, green, red of pixels 0 and 1
    };
    const Case cases[] = {
        {"8-bit palette", tk::pf8bit, 10,
         [](tk::TBitmap& b) {
             b.SetPalette({0x000000, 0x112233, 0xA0B0C0});
             // Index 2 is 0xA0B0C0, written as red, green, blue, so it arrives as C0, B0, A0.
             b.ScanLine(0)[0] = 2;
             b.ScanLine(0)[1] = 1;
         },
         {0xC0, 0xB0, 0xA0, 0x33, 0x22, 0x11}},
        {"1-bit 33 wide", tk::pf1bit, 33,
         [](tk::TBitmap& b) {
             b.SetPalette({0x000000, 0xFFFFFF});
             // The highest bit is the leftmost pixel, so 0x80 makes pixel 0 white and pixel 1
             // black.
             b.ScanLine(0)[0] = 0x80;
         },
         {255, 255, 255, 0, 0, 0}},
        {"16-bit 5-6-5", tk::pf16bit, 3,
         [](tk::TBitmap& b) {
             b.ScanLine(0)[0] = 0x00;
             // The low byte comes first: 00 F8 is 0xF800, all five red bits set, which must widen
             // to the full 255.
             b.ScanLine(0)[1] = 0xF8;  // red
             b.ScanLine(0)[2] = 0x1F;  // blue
         },
         {0, 0, 255, 255, 0, 0}},
        {"15-bit 5-5-5", tk::pf15bit, 3,
         [](tk::TBitmap& b) {
             b.ScanLine(0)[0] = 0xE0;
             // E0 03 is 0x03E0, all five green bits of 5-5-5, so 255 is expected. Read as 5-6-5
             // the same value would be only 31 of 63, about half brightness.
             b.ScanLine(0)[1] = 0x03;  // green
         },
         {0, 255, 0, 0, 0, 0}},
        {"32-bit", tk::pf32bit, 5,
         [](tk::TBitmap& b) {
             // The fourth byte of each pixel must be dropped and not shift the next pixel.
             std::uint8_t px[8] = {9, 8, 7, 0xFF, 1, 2, 3, 0xFF};
             std::memcpy(b.ScanLine(0), px, 8);
         },
         {9, 8, 7, 1, 2, 3}},
    };
    Probe sdk;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One Probe serves all cases, so the recorded calls are cleared for the count of one call
        // below to hold in each round.
        Fake().detectImages.clear();
        tk::TBitmap b;
        b.NewPicture(c.format, c.width, 4);
        c.fill(b);
        std::unique_ptr<TFaceBaseInfoList> faces;
        std::unique_ptr<TFaceModels> models;
        EXPECT_TRUE(sdk.DRAGfromBmp(b, faces, models));
        ASSERT_EQ(Fake().detectImages.size(), 1u);
        const auto& image = Fake().detectImages[0];
        EXPECT_EQ(image.i32Width, c.width);
        EXPECT_EQ(image.i32Height, 4);
        // The pitch is that of the converted 24-bit rows, whatever the source depth: 33 pixels
        // give 99 bytes, so (99 + 3) / 4 × 4 = 100.
        EXPECT_EQ(image.pi32Pitch[0], (3 * c.width + 3) / 4 * 4);
        const std::vector<std::uint8_t> first(Fake().detectFirstRow.begin(), Fake().detectFirstRow.begin() + 6);
        EXPECT_EQ(first, c.firstPixels);
        EXPECT_EQ(Live(), 0u);  // raster and converted copy both released
    }
}

TEST_F(PipelineTest, NothingToAnalyseCreatesTheContainersAndReturnsFalse) {
    struct Case {
        const char* name;
        bool detectionMissing;
        bool emptyBitmap;
        std::int32_t detectCode;
        bool expectDetectCall;
    } cases[] = {
        {"no detection engine", true, false, 0, false},
        {"empty bitmap", false, true, 0, false},
        {"detection fails", false, false, FACESDK_E_INVALID_IMAGE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake() = fake::FakeScript{};
        // Faces are scripted on purpose: an empty result then comes from the failure under test
        // and not from a picture without faces.
        ThreeFaces();
        if (c.detectionMissing) Fake().startCode[fake::kDetection] = FACESDK_E_MODEL_MISSING;
        Fake().detectCode = c.detectCode;
        Probe sdk;
        // An engine that did not start holds no work buffer, so one fewer is expected.
        const int buffers = c.detectionMissing ? 4 : 5;
        tk::TBitmap picture = c.emptyBitmap ? tk::TBitmap() : Picture24(64, 48);
        std::unique_ptr<TFaceBaseInfoList> faces;
        std::unique_ptr<TFaceModels> models;
        EXPECT_FALSE(sdk.DRAGfromBmp(picture, faces, models));
        // Even when the result is false the caller gets both containers, empty, and may read their
        // counts without a null check.
        ASSERT_TRUE(faces);
        ASSERT_TRUE(models);
        EXPECT_EQ(faces->Count(), 0);
        EXPECT_EQ(models->Count(), 0);
        // A missing engine or an empty bitmap must be noticed before detection is called. Only the
        // third case gets as far as the engine.
        EXPECT_EQ(Fake().detectImages.size(), c.expectDetectCall ? 1u : 0u);
        EXPECT_TRUE(Fake().ageInputs.empty());
        EXPECT_TRUE(Fake().extracts.empty());
        EXPECT_EQ(Live(buffers), 0u);
    }
}

TEST_F(PipelineTest, ResultTableForThreeFaces) {
    struct Case {
        const char* name;
        std::function<void()> script;
        bool result;
        // Faces without an estimate keep the preset values: 0 for age and -1 for gender, where 0
        // is a real gender value.
        std::vector<std::int32_t> ages, genders;
        // An entry of -1 stands for a stored feature of size 0, which has no bytes to look at.
        std::vector<int> features;  // first byte of each stored feature = its extraction call
        std::int32_t featureSize;
    };
    // The result is false when an engine is missing or an estimation fails, but stays true when
    // extraction fails for single faces or even for all of them. A failing step does not stop the
    // later ones: without ages, genders and features still arrive. Too few values leave the
    // remaining faces at their presets, and surplus values are dropped.
    const Case cases[] = {
        {"every engine works", [] {}, true, {31, 42, 53}, {0, 1, 0}, {0, 1, 2}, 16},
        {"age engine missing", [] { Fake().startCode[fake::kAge] = 5; }, false, {0, 0, 0}, {0, 1, 0}, {0, 1, 2}, 16},
        {"age estimation fails", [] { Fake().ageCode = 9; }, false, {0, 0, 0}, {0, 1, 0}, {0, 1, 2}, 16},
        {"gender engine missing", [] { Fake().startCode[fake::kGender] = 5; }, false, {31, 42, 53}, {-1, -1, -1},
         {0, 1, 2}, 16},
        {"gender estimation fails", [] { Fake().genderCode = 9; }, false, {31, 42, 53}, {-1, -1, -1}, {0, 1, 2}, 16},
        {"gender reports two values for three faces", [] { Fake().genders = {1, 1}; }, true, {31, 42, 53},
         {1, 1, -1}, {0, 1, 2}, 16},
        {"age reports more values than faces", [] { Fake().ages = {1, 2, 3, 4}; }, true, {1, 2, 3}, {0, 1, 0},
         {0, 1, 2}, 16},
        {"recognition engine missing", [] { Fake().startCode[fake::kRecognition] = 5; }, false, {31, 42, 53},
         {0, 1, 0}, {}, 16},
        {"extraction fails for the second face", [] { Fake().extractCodes = {0, FACESDK_E_NO_FACE, 0}; }, true,
         {31, 42, 53}, {0, 1, 0}, {0, 2}, 16},
        {"every extraction fails", [] { Fake().extractCodes = {1, 1, 1}; }, true, {31, 42, 53}, {0, 1, 0}, {}, 16},
        {"feature size 0", [] { Fake().featureSize = 0; }, true, {31, 42, 53}, {0, 1, 0}, {-1, -1, -1}, 0},
    };
    // Without features asked for: the same table less the features, and no extraction call.
    for (const bool withFeatures : {true, false}) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (withFeatures ? "" : ", no features asked for"));
        // The order matters: reset, then the common faces, then the change of this case, and only
        // then the Probe, which reads the start codes when it is built.
        Fake() = fake::FakeScript{};
        ThreeFaces();
        c.script();
        Probe sdk;
        // Turning features off leaves the expected result unchanged, so a missing recognition
        // engine gives false even when no features are asked for.
        sdk.SetExtractsFeatures(withFeatures);
        const std::vector<int> features = withFeatures ? c.features : std::vector<int>{};
        int buffers = 0;
        // A start code of 0 means the engine runs and holds one work buffer, so this counts the
        // buffers to leave out of the block check.
        for (auto code : Fake().startCode) buffers += code == 0;
        std::unique_ptr<TFaceBaseInfoList> faces;
        std::unique_ptr<TFaceModels> models;
        EXPECT_EQ(sdk.DRAGfromBmp(Picture24(320, 200), faces, models), c.result);
        ASSERT_EQ(faces->Count(), 3);
        for (int i = 0; i < 3; ++i) {
            const TFaceBaseInfo f = faces->Items(i);
            EXPECT_EQ(f.FaceRect.left, Fake().rects[i].left);
            EXPECT_EQ(f.FaceRect.bottom, Fake().rects[i].bottom);
            EXPECT_EQ(f.FaceOrient, Fake().orients[i]);
            EXPECT_EQ(f.Age, c.ages[i]) << i;
            EXPECT_EQ(f.Gender, c.genders[i]) << i;
        }
        if (!withFeatures) {
            EXPECT_TRUE(Fake().extracts.empty());
        }
        // Models hold only the faces whose extraction worked, so an index here need not match the
        // index in the face list: with the second face failing, model 1 belongs to face 2.
        ASSERT_EQ(models->Count(), static_cast<int>(features.size()));
        for (std::size_t k = 0; k < features.size(); ++k) {
            const FR_FACEMODEL m = models->Items(static_cast<int>(k)).Model;
            EXPECT_EQ(m.lFeatureSize, c.featureSize);
            if (c.featureSize == 0) {
                EXPECT_EQ(m.pbFeature, nullptr);
            } else {
                ASSERT_NE(m.pbFeature, nullptr);
                EXPECT_NE(m.pbFeature, Fake().featureBuf.data());  // a copy, not the engine's bytes
                // The fake writes the number of the extraction call into the first byte. After a
                // failure in call 1 the stored features therefore start with 0 and 2.
                EXPECT_EQ(m.pbFeature[0], features[k]);
                // The last byte is checked as well, so a feature copied only in part is noticed.
                // For size 16 that is byte 15.
                EXPECT_EQ(m.pbFeature[c.featureSize - 1], 0xAB);
            }
        }
        // Estimations got the detection's boxes in detection order.
        for (const auto& in : Fake().ageInputs) EXPECT_EQ(in.lFaceCount, 3);
        // Empty when the age engine is missing, since it is then not called at all.
        if (!Fake().ageRects.empty()) {
            ASSERT_EQ(Fake().ageRects[0].size(), 3u);
            EXPECT_EQ(Fake().ageRects[0][2].left, 200);
        }
        // Only the stored features remain allocated.
        std::size_t blocks = 0;
        // Adds 1 for each feature that has bytes. The -1 entries own no block.
        for (int v : features) blocks += v >= 0;
        EXPECT_EQ(Live(buffers), blocks);
    }
    }
}

TEST_F(PipelineTest, CallsAppendAndNeverClear) {
    ThreeFaces();
    Probe sdk;
    auto faces = std::make_unique<TFaceBaseInfoList>();
    auto models = std::make_unique<TFaceModels>();
    TFaceBaseInfo earlier;
    earlier.Init();
    earlier.Age = 99;
    faces->Add(earlier);
    const tk::TBitmap picture = Picture24(300, 100);
    EXPECT_TRUE(sdk.DRAGfromBmp(picture, faces, models));
    EXPECT_TRUE(sdk.DRAGfromBmp(picture, faces, models));
    EXPECT_EQ(faces->Count(), 7);
    EXPECT_EQ(faces->Items(0).Age, 99);
    // Index 0 is the earlier entry, 1 to 3 come from the first call and 4 to 6 from the second, so
    // index 4 is the first face again.
    EXPECT_EQ(faces->Items(4).Age, 31);
    EXPECT_EQ(models->Count(), 6);
    // The script is not reset between the two calls, so extraction numbers run on and the sixth
    // feature starts with 5.
    EXPECT_EQ(models->Items(5).Model.pbFeature[0], 5);
}

TEST_F(PipelineTest, AnEngineThatRaisesLeavesAppendedWorkAndFreesTheRest) {
    ThreeFaces();
    // Calls are counted from 0, so the first face's feature is stored and the extraction for the
    // second face raises.
    Fake().throwOnCall = 1;
    Probe sdk;
    std::unique_ptr<TFaceBaseInfoList> faces;
    std::unique_ptr<TFaceModels> models;
    const std::uint32_t mask = tk::GetFpuExceptionMask();
    EXPECT_THROW(sdk.DRAGfromBmp(Picture24(300, 100), faces, models), std::runtime_error);
    EXPECT_EQ(tk::GetFpuExceptionMask(), mask);
    // The face list is filled before extraction begins, so all three faces remain although only
    // one feature was stored. Callers must expect the two counts to differ after an exception.
    EXPECT_EQ(faces->Count(), 3);
    EXPECT_EQ(models->Count(), 1);
    EXPECT_EQ(Live(), 1u);  // the stored feature only: raster and lists released
}

TEST_F(PipelineTest, ExtractFaceFeatureMasksInvalidOperationsForTheCallOnly) {
    Probe sdk;
    __tag_OFFSCREEN image{};
    const FR_FACEINPUT region{{1, 2, 3, 4}, 1};
    // The system's normal setting: invalid, zero-divide and overflow raise.
    tk::FpuMaskGuard restoreAfterTest;
    // A set bit means the exception is masked. Invalid operation, zero-divide and overflow are
    // left out, so they would raise.
    const std::uint32_t normal = tk::fpuDenormal | tk::fpuUnderflow | tk::fpuPrecision;
    tk::SetFpuExceptionMask(normal);

    FR_FACEMODEL model{nullptr, 0};
    EXPECT_TRUE(sdk.ExtractFaceFeature(image, region, model));
    EXPECT_EQ(tk::GetFpuExceptionMask(), normal);
    ASSERT_EQ(Fake().extracts.size(), 1u);
    // The fake noted the mask during the call: only invalid operation was added, while zero-divide
    // and overflow still raise inside the engine.
    EXPECT_EQ(Fake().extracts[0].fpuMask, normal | tk::fpuInvalid);
    EXPECT_EQ(Fake().extracts[0].face.rcFace.right, 3);
    // The feature belongs to the caller, who has to free it.
    tk::HeapFree(model.pbFeature);

    Fake().throwOnCall = 1;
    EXPECT_THROW(sdk.ExtractFaceFeature(image, region, model), std::runtime_error);
    // The mask must come back on the exception path too, not only after a normal return.
    EXPECT_EQ(tk::GetFpuExceptionMask(), normal);
    EXPECT_EQ(Fake().extracts[1].fpuMask, normal | tk::fpuInvalid);

    // Codes are looked up by call number, and this is the third call, so the third entry applies.
    Fake().extractCodes = {0, 0, FACESDK_E_NO_FACE};
    // The old pointer is not a heap block: the call overwrites it without freeing it. A caller
    // must release an earlier feature before reusing the model.
    model = {reinterpret_cast<std::uint8_t*>(&model), 77};
    EXPECT_FALSE(sdk.ExtractFaceFeature(image, region, model));
    EXPECT_EQ(tk::GetFpuExceptionMask(), normal);
    EXPECT_EQ(model.pbFeature, nullptr);  // emptied before the call
    EXPECT_EQ(model.lFeatureSize, 0);
}

TEST_F(PipelineTest, WithoutRecognitionNothingIsExtractedOrMatched) {
    Fake().startCode[fake::kRecognition] = FACESDK_E_MODEL_MISSING;
    Probe sdk;
    __tag_OFFSCREEN image{};
    std::uint8_t byte = 1;
    FR_FACEMODEL model{&byte, 1};
    EXPECT_FALSE(sdk.ExtractFaceFeature(image, {{0, 0, 9, 9}, 1}, model));
    // Unlike a failed extraction, which empties the model first, a missing engine returns before
    // the model is touched.
    EXPECT_EQ(model.pbFeature, &byte);  // untouched
    EXPECT_EQ(model.lFeatureSize, 1);

    std::unique_ptr<TFaceModels> models;
    EXPECT_FALSE(sdk.ExtractFaceFeatures(image, TFaceRegionList{{{0, 0, 9, 9}, 1}}, models));
    // No container is created here, in contrast to DRAGfromBmp, so after a false result callers of
    // this method must check for null.
    EXPECT_EQ(models, nullptr);

    // A score of 0 also stands for no recognition engine, so it cannot be told apart from two
    // faces that do not match.
    EXPECT_EQ(sdk.MatchFace(model, model), 0.0f);
    EXPECT_TRUE(Fake().extracts.empty());
    EXPECT_TRUE(Fake().matches.empty());
}

TEST_F(PipelineTest, MatchFaceHandsOverBothFeaturesInOrder) {
    Probe sdk;
    std::uint8_t a = 1, b = 2;
    const FR_FACEMODEL m1{&a, 1}, m2{&b, 1};
    Fake().matchScore = 0.75f;
    Fake().matchCode = FACESDK_E_INVALID_FEATURE;  // the code is not looked at
    EXPECT_EQ(sdk.MatchFace(m1, m2), 0.75f);
    ASSERT_EQ(Fake().matches.size(), 1u);
    // Addresses are compared: the engine gets the caller's feature bytes without a copy, and the
    // first argument stays first.
    EXPECT_EQ(Fake().matches[0].first->pbFeature, &a);
    EXPECT_EQ(Fake().matches[0].second->pbFeature, &b);
    // The fake now leaves the score unwritten. MatchFace must set it to 0 beforehand, or an
    // arbitrary value would be returned.
    Fake().matchWrites = false;
    EXPECT_EQ(sdk.MatchFace(m1, m2), 0.0f);  // preset score
}

TEST(PipelineSteps, ExtractorsCopyExactlyWhatTheEngineReported) {
    __tag_rect rects[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    std::int32_t orients[2] = {3, 4};
    FD_FACERES res{2, rects, orients};
    // The res is valid here, so only the null list is being tested, and the call must simply
    // return.
    TFaceSDK::ExtractFaceBoxs(res, nullptr);  // no list: nothing to do
    TFaceRegionList regions;
    TFaceSDK::ExtractFaceBoxs(res, &regions);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[1].rcFace.left, 5);
    EXPECT_EQ(regions[1].lOrient, 4);
    // A count of 0 or below adds nothing, and the two regions already in the list stay, because
    // boxes are appended and the list is not cleared.
    for (std::int32_t n : {0, -3}) {
        res.nFace = n;
        TFaceSDK::ExtractFaceBoxs(res, &regions);
        EXPECT_EQ(regions.size(), 2u);
    }

    std::int32_t ages[3] = {20, 30, 40};
    // Longer than the three reported ages on purpose: the values are replaced and the list
    // shrinks, unlike the boxes above, which are appended.
    std::vector<std::int32_t> out = {1, 2, 3, 4, 5};
    TFaceSDK::ExtractFaceAges({ages, 3}, out);
    EXPECT_EQ(out, (std::vector<std::int32_t>{20, 30, 40}));
    TFaceSDK::ExtractFaceAges({ages, 0}, out);
    EXPECT_TRUE(out.empty());
    std::int32_t genders[2] = {1, 0};
    TFaceSDK::ExtractFaceGenders({genders, 2}, out);
    EXPECT_EQ(out, (std::vector<std::int32_t>{1, 0}));
    // With a count of 0 the pointer may be null, and the values of the call before must still be
    // cleared.
    TFaceSDK::ExtractFaceGenders({nullptr, 0}, out);
    EXPECT_TRUE(out.empty());
}
