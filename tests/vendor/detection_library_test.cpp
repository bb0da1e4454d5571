// The detection and tracking libraries through their C functions: starts that fail leave the
// handle alone, broken model folders give the model codes (private copies of the library
// beside a models folder of the test's making), malformed pictures give their codes, real
// photos give their faces in engine-owned records, and nothing crashes on null arguments.
#include <gtest/gtest.h>

#include <cfenv>

#include "ArcFaceSDK_Face_Detection.h"
#include "ArcFaceSDK_Face_Tracking.h"
#include "facenets_test_support.h"

using facenets_test::offscreen;
using facenets_test::PrivateLibrary;
using facenets_test::WorkBuffer;

namespace {

// A non-null marker that is only compared, not used as an engine. Starting from null would hide a
// failed start that clears the handle.
FSDK_HANDLE const kSentinel = reinterpret_cast<FSDK_HANDLE>(0x5a5a);

cv::Mat demo(int i) {
    // The flag keeps the pixels as stored; otherwise OpenCV would turn the photo by its EXIF
    // orientation and the faces' orientation codes could change.
    return cv::imread(std::string(TAMBLET_DEMO_DIR) + "/sample" + std::to_string(i) + ".jpg", cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// A started detection engine with the program's settings, stopped at the end.
class Detection : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use the
        // engine without checking it.
        ASSERT_EQ(AFD_FSDK_InitialFaceEngine(buffer.data(), buffer.size(), &engine, FSDK_OPF_0_HIGHER_EXT, 16, 10), FSDK_OK);
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the engine may still be null.
        if (engine) {
            EXPECT_EQ(AFD_FSDK_UninitialFaceEngine(engine), FSDK_OK);
        }
    }
    // The work buffer is a member so that it outlives the engine started on it: TearDown stops the
    // engine before the members are destroyed.
    WorkBuffer buffer;
    FSDK_HANDLE engine = nullptr;
};

}  // namespace

struct StartCase {
    const char* name;
    bool nullBuffer;
    int32_t bufferSize, priority, scale, maxFaces;
    FSDK_RESULT expected;
};

class DetectionStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(DetectionStart, FailedStartLeavesTheHandleAlone) {
    const StartCase c = GetParam();
    // At least one byte is allocated, so the buffer pointer is not null for the size of -5 and
    // that case tests the size alone. Taking the maximum before the cast also keeps the negative
    // number from becoming a huge unsigned one.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(std::max(c.bufferSize, 1)));
    void* buf = c.nullBuffer ? nullptr : bytes.data();
    // Both start functions share one signature, so every case runs against detection and tracking
    // alike.
    for (auto start : {&AFD_FSDK_InitialFaceEngine, &AFT_FSDK_InitialFaceEngine}) {
        FSDK_HANDLE handle = kSentinel;
        EXPECT_EQ(start(buf, c.bufferSize, &handle, c.priority, c.scale, c.maxFaces), c.expected);
        EXPECT_EQ(handle, kSentinel);
    }
}

// Each row spoils one argument and leaves the others at values that start an engine elsewhere in
// these tests (priority 5, scale 16, 10 faces), so the code returned can only come from the spoilt
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionStart,
    ::testing::Values(StartCase{"NullBuffer", true, FSDK_MIN_WORK_BUFFER_SIZE, 5, 16, 10, FSDK_E_BUFFER_TOO_SMALL},
                      StartCase{"OneByteShort", false, FSDK_MIN_WORK_BUFFER_SIZE - 1, 5, 16, 10, FSDK_E_BUFFER_TOO_SMALL},
                      StartCase{"NegativeSize", false, -5, 5, 16, 10, FSDK_E_BUFFER_TOO_SMALL},
                      StartCase{"PriorityZero", false, FSDK_MIN_WORK_BUFFER_SIZE, 0, 16, 10, FSDK_E_INVALID_SETTING},
                      StartCase{"PrioritySix", false, FSDK_MIN_WORK_BUFFER_SIZE, 6, 16, 10, FSDK_E_INVALID_SETTING},
                      StartCase{"ScaleOne", false, FSDK_MIN_WORK_BUFFER_SIZE, 5, 1, 10, FSDK_E_INVALID_SETTING},
                      StartCase{"Scale33", false, FSDK_MIN_WORK_BUFFER_SIZE, 5, 33, 10, FSDK_E_INVALID_SETTING},
                      StartCase{"NoFaces", false, FSDK_MIN_WORK_BUFFER_SIZE, 5, 16, 0, FSDK_E_INVALID_SETTING},
                      StartCase{"Faces101", false, FSDK_MIN_WORK_BUFFER_SIZE, 5, 16, 101, FSDK_E_INVALID_SETTING}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetectionStartArguments, NullOutHandleAndNullEngineAreRefused) {
    WorkBuffer buffer;
    EXPECT_EQ(AFD_FSDK_InitialFaceEngine(buffer.data(), buffer.size(), nullptr, 5, 16, 10), FSDK_E_INVALID_PARAM);
    EXPECT_EQ(AFT_FSDK_InitialFaceEngine(buffer.data(), buffer.size(), nullptr, 5, 16, 10), FSDK_E_INVALID_PARAM);
    EXPECT_EQ(AFD_FSDK_UninitialFaceEngine(nullptr), FSDK_E_INVALID_PARAM);
    EXPECT_EQ(AFT_FSDK_UninitialFaceEngine(nullptr), FSDK_E_INVALID_PARAM);
    const cv::Mat photo = demo(1);
    const ASVL_OFFSCREEN image = offscreen(photo);
    AFD_FSDK_FACERES* result = nullptr;
    EXPECT_EQ(AFD_FSDK_StillImageFaceDetection(nullptr, &image, &result), FSDK_E_INVALID_PARAM);
    // The refused call must also leave the caller's result pointer untouched.
    EXPECT_EQ(result, nullptr);
}

TEST(TrackingStart, StartsAndStops) {
    WorkBuffer buffer;
    FSDK_HANDLE handle = nullptr;
    ASSERT_EQ(AFT_FSDK_InitialFaceEngine(buffer.data(), buffer.size(), &handle, 5, 16, 10), FSDK_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(AFT_FSDK_UninitialFaceEngine(handle), FSDK_OK);
}

// Private copies of the libraries beside models folders with something wrong in them.
struct ModelCase {
    // Used as the test's name suffix, so it must be unique within the list and hold only letters,
    // digits or underscores.
    const char* name;
    const char* library;
    // The start function is looked up by name because it has to come from the private copy, not
    // from the library linked into this test.
    const char* startSymbol;
    std::vector<std::string> present;  // models copied intact
    const char* truncated;             // a model whose .bin is cut short, or null
    FSDK_RESULT expected;
};

class BrokenModels : public ::testing::TestWithParam<ModelCase> {};

TEST_P(BrokenModels, StartGivesTheModelCode) {
    const ModelCase& c = GetParam();
    PrivateLibrary lib(c.library);
    // The models have to be in place before the start call below, whose result depends on what the
    // folder holds then.
    for (const auto& m : c.present) lib.copyModel(m);
    if (c.truncated) {
        lib.copyModel(c.truncated);
        const auto bin = lib.models() / (std::string(c.truncated) + ".bin");
        // Half the file remains: the model is present but incomplete, which must give the corrupt
        // code and not the missing one.
        std::filesystem::resize_file(bin, std::filesystem::file_size(bin) / 2);
    }
    using Start = FSDK_RESULT (*)(void*, int32_t, FSDK_HANDLE*, int32_t, int32_t, int32_t);
    const auto start = lib.symbol<Start>(c.startSymbol);
    ASSERT_NE(start, nullptr) << dlerror();
    WorkBuffer buffer;
    FSDK_HANDLE handle = kSentinel;
    EXPECT_EQ(start(buffer.data(), buffer.size(), &handle, 5, 16, 10), c.expected);
    // As with bad settings, a start that fails over its models must not write the handle.
    EXPECT_EQ(handle, kSentinel);
}

// Detection needs both models, as the case with only the SSD model shows. The truncated SSD case
// therefore supplies the tiny model intact, leaving the cut file as the only fault.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenModels,
    ::testing::Values(
        ModelCase{"DetectionWithoutModels", "arcsoft_fsdk_face_detection", "AFD_FSDK_InitialFaceEngine", {}, nullptr, FSDK_E_MODEL_MISSING},
        ModelCase{"DetectionWithoutTinyModel", "arcsoft_fsdk_face_detection", "AFD_FSDK_InitialFaceEngine", {"ssd_mobilenetv1_model"}, nullptr,
                  FSDK_E_MODEL_MISSING},
        ModelCase{"DetectionWithTruncatedSsd", "arcsoft_fsdk_face_detection", "AFD_FSDK_InitialFaceEngine", {"tiny_face_detector_model"},
                  "ssd_mobilenetv1_model", FSDK_E_MODEL_CORRUPT},
        ModelCase{"TrackingWithoutModels", "arcsoft_fsdk_face_tracking", "AFT_FSDK_InitialFaceEngine", {}, nullptr, FSDK_E_MODEL_MISSING},
        ModelCase{"TrackingWithTruncatedTiny", "arcsoft_fsdk_face_tracking", "AFT_FSDK_InitialFaceEngine", {}, "tiny_face_detector_model",
                  FSDK_E_MODEL_CORRUPT}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart to BrokenModels: it shows that a private copy can start when its folder is
// complete, so the failures there come from the models and not from the copying or loading.
TEST(BrokenModelsControl, PrivateCopyWithAllModelsStarts) {
    PrivateLibrary lib("arcsoft_fsdk_face_detection");
    lib.copyModel("ssd_mobilenetv1_model");
    lib.copyModel("tiny_face_detector_model");
    using Start = FSDK_RESULT (*)(void*, int32_t, FSDK_HANDLE*, int32_t, int32_t, int32_t);
    using Stop = FSDK_RESULT (*)(FSDK_HANDLE);
    const auto start = lib.symbol<Start>("AFD_FSDK_InitialFaceEngine");
    const auto stop = lib.symbol<Stop>("AFD_FSDK_UninitialFaceEngine");
    ASSERT_TRUE(start && stop);
    WorkBuffer buffer;
    FSDK_HANDLE handle = nullptr;
    ASSERT_EQ(start(buffer.data(), buffer.size(), &handle, 5, 16, 10), FSDK_OK);
    EXPECT_EQ(stop(handle), FSDK_OK);
}

// Malformed picture descriptors, each against a valid one changed in one field.
struct ImageCase {
    const char* name;
    // Changes one field of a valid descriptor. A plain function pointer is enough because the
    // lambdas in the list capture nothing.
    void (*spoil)(ASVL_OFFSCREEN&);
    FSDK_RESULT expected;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one Detection already has.
class BadImages : public Detection, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(BadImages, GiveTheirCodeAndKeepThePreviousResult) {
    const cv::Mat photo = demo(1);
    ASVL_OFFSCREEN good = offscreen(photo);
    AFD_FSDK_FACERES* before = nullptr;
    ASSERT_EQ(AFD_FSDK_StillImageFaceDetection(engine, &good, &before), FSDK_OK);
    ASSERT_EQ(before->nFace, 3);
    // Copied by value, because the record belongs to the engine and a later call may rewrite it in
    // place.
    const __tag_rect first = before->rcFace[0];

    // This copies the descriptor, not the pixels: both point into the same photo, and the spoilers
    // change only descriptor fields.
    ASVL_OFFSCREEN bad = good;
    GetParam().spoil(bad);
    // An address that is only compared and not followed; it would reveal a failed call that writes
    // the out-pointer, even one that writes null.
    AFD_FSDK_FACERES* result = reinterpret_cast<AFD_FSDK_FACERES*>(0x1);
    EXPECT_EQ(AFD_FSDK_StillImageFaceDetection(engine, &bad, &result), GetParam().expected);
    EXPECT_EQ(result, reinterpret_cast<AFD_FSDK_FACERES*>(0x1)) << "out-pointer written on failure";
    // The earlier record must still be readable and unchanged after the failed call.
    EXPECT_EQ(before->nFace, 3);
    EXPECT_EQ(before->rcFace[0].left, first.left);
}

// A row of 24-bit pixels needs three bytes per pixel, so the pitch case falls one byte short: 299
// for a width of 100, where 300 would do.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadImages,
    ::testing::Values(ImageCase{"Rgb32Format", [](ASVL_OFFSCREEN& i) { i.u32PixelArrayFormat = 0x302; }, FSDK_E_UNSUPPORTED_FORMAT},
                      ImageCase{"ZeroWidth", [](ASVL_OFFSCREEN& i) { i.i32Width = 0; }, FSDK_E_INVALID_IMAGE},
                      ImageCase{"NegativeHeight", [](ASVL_OFFSCREEN& i) { i.i32Height = -1280; }, FSDK_E_INVALID_IMAGE},
                      ImageCase{"PitchBelowRow", [](ASVL_OFFSCREEN& i) { i.pi32Pitch[0] = 3 * i.i32Width - 1; }, FSDK_E_INVALID_IMAGE},
                      ImageCase{"NullPlane", [](ASVL_OFFSCREEN& i) { i.ppu8Plane[0] = nullptr; }, FSDK_E_INVALID_IMAGE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Detection, NullPictureAndNullOutPointerAreRefused) {
    AFD_FSDK_FACERES* result = nullptr;
    EXPECT_EQ(AFD_FSDK_StillImageFaceDetection(engine, nullptr, &result), FSDK_E_INVALID_PARAM);
    const cv::Mat photo = demo(1);
    const ASVL_OFFSCREEN image = offscreen(photo);
    EXPECT_EQ(AFD_FSDK_StillImageFaceDetection(engine, &image, nullptr), FSDK_E_INVALID_PARAM);
}

TEST_F(Detection, DemoPhotosGiveTheirFacesLargestFirstInsideThePicture) {
    // Entry i - 1 is the number of faces in sample i.
    const int expected[] = {3, 3, 3, 4, 5, 4};
    for (int i = 1; i <= 6; ++i) {
        const cv::Mat photo = demo(i);
        const ASVL_OFFSCREEN image = offscreen(photo);
        AFD_FSDK_FACERES* result = nullptr;
        ASSERT_EQ(AFD_FSDK_StillImageFaceDetection(engine, &image, &result), FSDK_OK);
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->nFace, expected[i - 1]) << "sample" << i;
        // Starting at the largest value lets the first face pass whatever its size; after that
        // each area may equal the previous one but not exceed it.
        int64_t previousArea = INT64_MAX;
        for (int k = 0; k < result->nFace; ++k) {
            const __tag_rect r = result->rcFace[k];
            // Right and bottom are exclusive edges, so they may equal the picture's width and
            // height, while a box must cover at least one pixel.
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= photo.cols && r.bottom <= photo.rows && r.left < r.right && r.top < r.bottom);
            EXPECT_EQ(result->lfaceOrient[k], FSDK_FOC_0);
            const int64_t area = int64_t(r.right - r.left) * (r.bottom - r.top);
            EXPECT_LE(area, previousArea);
            previousArea = area;
        }
    }
}

// The program calls with floating-point traps on; the library masks them while it works and
// gives the caller's environment back.
TEST_F(Detection, TurnedPhotoUnderFloatingPointTrapsGivesOrientationCodes) {
    cv::Mat turned;
    // The photo is turned before the traps go on, so that only the library's own arithmetic runs
    // under them.
    cv::rotate(demo(4), turned, cv::ROTATE_90_CLOCKWISE);
    const ASVL_OFFSCREEN image = offscreen(turned);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    AFD_FSDK_FACERES* result = nullptr;
    const FSDK_RESULT rc = AFD_FSDK_StillImageFaceDetection(engine, &image, &result);
    // The trap mask is read straight after the call and switched off before any assertion, since a
    // failed ASSERT returns at once and would leave the traps on for later tests.
    const int traps = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    ASSERT_EQ(rc, FSDK_OK);
    EXPECT_EQ(traps, FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    ASSERT_EQ(result->nFace, 4);
    // A photo turned a quarter clockwise must report 270 for its faces, where the upright photos
    // report 0.
    for (int k = 0; k < result->nFace; ++k) EXPECT_EQ(result->lfaceOrient[k], FSDK_FOC_270);
}

TEST_F(Detection, FacelessPictureGivesAnEmptyRecordThatReplacesThePrevious) {
    const cv::Mat photo = demo(2);
    const ASVL_OFFSCREEN image = offscreen(photo);
    AFD_FSDK_FACERES* result = nullptr;
    ASSERT_EQ(AFD_FSDK_StillImageFaceDetection(engine, &image, &result), FSDK_OK);
    ASSERT_EQ(result->nFace, 3);
    // Rows come first: a uniform grey picture 300 wide and 200 high.
    const cv::Mat flat(200, 300, CV_8UC3, cv::Scalar(90, 90, 90));
    const ASVL_OFFSCREEN flatImage = offscreen(flat);
    // The same pointer still refers to the three-face record, so a call that succeeded without
    // delivering a new record would leave 3 here.
    ASSERT_EQ(AFD_FSDK_StillImageFaceDetection(engine, &flatImage, &result), FSDK_OK);
    EXPECT_EQ(result->nFace, 0);
}

TEST(DetectionSettings, StartSettingsReachTheDetector) {
    WorkBuffer buffer;
    FSDK_HANDLE engine = nullptr;
    ASSERT_EQ(AFD_FSDK_InitialFaceEngine(buffer.data(), buffer.size(), &engine, FSDK_OPF_0_HIGHER_EXT, 16, 2), FSDK_OK);
    const cv::Mat photo = demo(5);
    const ASVL_OFFSCREEN image = offscreen(photo);
    AFD_FSDK_FACERES* result = nullptr;
    ASSERT_EQ(AFD_FSDK_StillImageFaceDetection(engine, &image, &result), FSDK_OK);
    // The same photo gives five faces when ten are allowed, so the limit of 2 is what cuts the
    // count.
    EXPECT_EQ(result->nFace, 2);
    // The first engine is stopped before the second start because both use the same work buffer
    // and handle variable.
    EXPECT_EQ(AFD_FSDK_UninitialFaceEngine(engine), FSDK_OK);

    // The scale sets the smallest face relative to the picture: at 2 a face would have to span
    // half of it, so the five found at 16 all drop out.
    ASSERT_EQ(AFD_FSDK_InitialFaceEngine(buffer.data(), buffer.size(), &engine, FSDK_OPF_0_HIGHER_EXT, 2, 10), FSDK_OK);
    ASSERT_EQ(AFD_FSDK_StillImageFaceDetection(engine, &image, &result), FSDK_OK);
    EXPECT_EQ(result->nFace, 0) << "no face is half the picture's width";
    EXPECT_EQ(AFD_FSDK_UninitialFaceEngine(engine), FSDK_OK);
}
