// The detection and tracking libraries through their C functions: starts that fail leave the
// handle alone, broken model folders give the model codes (private copies of the library
// beside a models folder of the test's making), malformed pictures give their codes, real
// photos give their faces in engine-owned records, and nothing crashes on null arguments.
#include <gtest/gtest.h>

#include <cfenv>

#include "FaceSDK_Face_Detection.h"
#include "FaceSDK_Face_Tracking.h"
#include "facenets_test_support.h"

using facenets_test::offscreen;
using facenets_test::PrivateLibrary;
using facenets_test::WorkBuffer;

namespace {

// A non-null marker that is only compared, never dereferenced. A failed start that stored null
// would show up as a change, which a handle beginning at null could not reveal.
FACESDK_HANDLE const kSentinel = reinterpret_cast<FACESDK_HANDLE>(0x5a5a);

// Takes the number in the file name, so the first photo is 1, not 0. The orientation tag is
// ignored, which keeps box coordinates in the stored pixel layout.
cv::Mat demo(int i) {
    return cv::imread(std::string(TAMBLET_DEMO_DIR) + "/sample" + std::to_string(i) + ".jpg", cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// A started detection engine with the program's settings, stopped at the end.
class Detection : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, but TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(FD_InitialFaceEngine(buffer.data(), buffer.size(), &engine, FACESDK_OPF_0_HIGHER_EXT, 16, 10), FACESDK_OK);
        ASSERT_NE(engine, nullptr);
    }
    // The engine is null if the start failed, and then there is nothing to stop. Stopping happens
    // here, before the fixture's members are destroyed, so the work buffer outlives the running
    // engine.
    void TearDown() override {
        if (engine) {
            EXPECT_EQ(FD_UninitialFaceEngine(engine), FACESDK_OK);
        }
    }
    WorkBuffer buffer;
    FACESDK_HANDLE engine = nullptr;
};

}  // namespace

// One refused start. bufferSize is the size told to the library, which may be negative; nullBuffer
// replaces the address but leaves that size as it is.
struct StartCase {
    const char* name;
    bool nullBuffer;
    int32_t bufferSize, priority, scale, maxFaces;
    FACESDK_RESULT expected;
};
// Named in test listings and failure messages instead of a byte dump.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class DetectionStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(DetectionStart, FailedStartLeavesTheHandleAlone) {
    const StartCase c = GetParam();
    // At least one byte is allocated so that data() is a real address. Without the max, a size of
    // -5 would turn into a huge unsigned count and the vector would throw before the library was
    // called.
    std::vector<uint8_t> bytes(static_cast<std::size_t>(std::max(c.bufferSize, 1)));
    void* buf = c.nullBuffer ? nullptr : bytes.data();
    // Both starts have the same signature, so each row runs on detection and on tracking, with a
    // fresh sentinel each time.
    for (auto start : {&FD_InitialFaceEngine, &FT_InitialFaceEngine}) {
        FACESDK_HANDLE handle = kSentinel;
        EXPECT_EQ(start(buf, c.bufferSize, &handle, c.priority, c.scale, c.maxFaces), c.expected);
        EXPECT_EQ(handle, kSentinel);
    }
}

// Each row spoils one argument and keeps the others at working values (priority 5, scale 16, 10
// faces), so the expected code can have only one cause. The numbers probe the limits: one byte
// below the minimum buffer, priority 0 and 6, scale 1 and 33, 0 and 101 faces.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionStart,
    ::testing::Values(StartCase{"NullBuffer", true, FACESDK_MIN_WORK_BUFFER_SIZE, 5, 16, 10, FACESDK_E_BUFFER_TOO_SMALL},
                      StartCase{"OneByteShort", false, FACESDK_MIN_WORK_BUFFER_SIZE - 1, 5, 16, 10, FACESDK_E_BUFFER_TOO_SMALL},
                      StartCase{"NegativeSize", false, -5, 5, 16, 10, FACESDK_E_BUFFER_TOO_SMALL},
                      StartCase{"PriorityZero", false, FACESDK_MIN_WORK_BUFFER_SIZE, 0, 16, 10, FACESDK_E_INVALID_SETTING},
                      StartCase{"PrioritySix", false, FACESDK_MIN_WORK_BUFFER_SIZE, 6, 16, 10, FACESDK_E_INVALID_SETTING},
                      StartCase{"ScaleOne", false, FACESDK_MIN_WORK_BUFFER_SIZE, 5, 1, 10, FACESDK_E_INVALID_SETTING},
                      StartCase{"Scale33", false, FACESDK_MIN_WORK_BUFFER_SIZE, 5, 33, 10, FACESDK_E_INVALID_SETTING},
                      StartCase{"NoFaces", false, FACESDK_MIN_WORK_BUFFER_SIZE, 5, 16, 0, FACESDK_E_INVALID_SETTING},
                      StartCase{"Faces101", false, FACESDK_MIN_WORK_BUFFER_SIZE, 5, 16, 101, FACESDK_E_INVALID_SETTING}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the null pointers that the table above cannot express, since its rows always pass a
// handle address. The detection call gets a valid picture and out-pointer, so the null engine
// alone must cause the refusal, and result must stay null.
TEST(DetectionStartArguments, NullOutHandleAndNullEngineAreRefused) {
    WorkBuffer buffer;
    EXPECT_EQ(FD_InitialFaceEngine(buffer.data(), buffer.size(), nullptr, 5, 16, 10), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(FT_InitialFaceEngine(buffer.data(), buffer.size(), nullptr, 5, 16, 10), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(FD_UninitialFaceEngine(nullptr), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(FT_UninitialFaceEngine(nullptr), FACESDK_E_INVALID_PARAM);
    const cv::Mat photo = demo(1);
    const OFFSCREEN image = offscreen(photo);
    FD_FACERES* result = nullptr;
    EXPECT_EQ(FD_StillImageFaceDetection(nullptr, &image, &result), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(result, nullptr);
}

// The counterpart to the refusals above: the same priority, scale and face count with a full
// buffer must start, which shows that those rows fail for the argument they spoil.
TEST(TrackingStart, StartsAndStops) {
    WorkBuffer buffer;
    FACESDK_HANDLE handle = nullptr;
    ASSERT_EQ(FT_InitialFaceEngine(buffer.data(), buffer.size(), &handle, 5, 16, 10), FACESDK_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(FT_UninitialFaceEngine(handle), FACESDK_OK);
}

// Private copies of the libraries beside models folders with something wrong in them.
struct ModelCase {
    const char* name;
    const char* library;
    const char* startSymbol;
    std::vector<std::string> present;  // models copied intact
    const char* truncated;             // a model whose .bin is cut short, or null
    FACESDK_RESULT expected;
};
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class BrokenModels : public ::testing::TestWithParam<ModelCase> {};

// Builds the models folder first and looks up the start function afterwards. The function pointer
// leads into the private copy, so lib has to stay in scope until the call is done.
TEST_P(BrokenModels, StartGivesTheModelCode) {
    const ModelCase& c = GetParam();
    PrivateLibrary lib(c.library);
    for (const auto& m : c.present) lib.copyModel(m);
    if (c.truncated) {
        lib.copyModel(c.truncated);
        const auto bin = lib.models() / (std::string(c.truncated) + ".bin");
        // Half the file remains, so a model of 1000 bytes is left with 500. The file still exists,
        // which is what separates the corrupt code from the missing one.
        std::filesystem::resize_file(bin, std::filesystem::file_size(bin) / 2);
    }
    using Start = FACESDK_RESULT (*)(void*, int32_t, FACESDK_HANDLE*, int32_t, int32_t, int32_t);
    const auto start = lib.symbol<Start>(c.startSymbol);
    // The dlerror text says why the lookup failed; calling a null pointer would end the whole test
    // run.
    ASSERT_NE(start, nullptr) << dlerror();
    WorkBuffer buffer;
    FACESDK_HANDLE handle = kSentinel;
    EXPECT_EQ(start(buffer.data(), buffer.size(), &handle, 5, 16, 10), c.expected);
    EXPECT_EQ(handle, kSentinel);
}

// The detection rows add models one by one, so each missing-model row lacks a different next one.
// The two truncated detection rows also lack the landmark model, yet expect the corrupt code: a
// damaged SSD or object model must be reported ahead of a missing landmark model. Changing the
// order in which the engine loads its models can therefore change these results.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenModels,
    ::testing::Values(
        ModelCase{"DetectionWithoutModels", "facesdk_face_detection", "FD_InitialFaceEngine", {}, nullptr, FACESDK_E_MODEL_MISSING},
        ModelCase{"DetectionWithoutTinyModel", "facesdk_face_detection", "FD_InitialFaceEngine", {"ssd_mobilenetv1_model"}, nullptr,
                  FACESDK_E_MODEL_MISSING},
        ModelCase{"DetectionWithTruncatedSsd", "facesdk_face_detection", "FD_InitialFaceEngine", {"tiny_face_detector_model", "centernet"},
                  "ssd_mobilenetv1_model", FACESDK_E_MODEL_CORRUPT},
        ModelCase{"DetectionWithoutObjectModel", "facesdk_face_detection", "FD_InitialFaceEngine",
                  {"ssd_mobilenetv1_model", "tiny_face_detector_model"}, nullptr, FACESDK_E_MODEL_MISSING},
        ModelCase{"DetectionWithTruncatedObjectModel", "facesdk_face_detection", "FD_InitialFaceEngine",
                  {"ssd_mobilenetv1_model", "tiny_face_detector_model"}, "centernet", FACESDK_E_MODEL_CORRUPT},
        ModelCase{"DetectionWithoutLandmarkModel", "facesdk_face_detection", "FD_InitialFaceEngine",
                  {"ssd_mobilenetv1_model", "tiny_face_detector_model", "centernet"}, nullptr, FACESDK_E_MODEL_MISSING},
        ModelCase{"TrackingWithoutModels", "facesdk_face_tracking", "FT_InitialFaceEngine", {}, nullptr, FACESDK_E_MODEL_MISSING},
        ModelCase{"TrackingWithTruncatedTiny", "facesdk_face_tracking", "FT_InitialFaceEngine", {}, "tiny_face_detector_model",
                  FACESDK_E_MODEL_CORRUPT}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows that a private copy can start at all. Without it, the rows above could pass because of a
// fault in the copying rather than in the models. The four models here are the full set that
// detection needs.
TEST(BrokenModelsControl, PrivateCopyWithAllModelsStarts) {
    PrivateLibrary lib("facesdk_face_detection");
    lib.copyModel("ssd_mobilenetv1_model");
    lib.copyModel("tiny_face_detector_model");
    lib.copyModel("centernet");
    lib.copyModel("face_landmark_68_model");
    using Start = FACESDK_RESULT (*)(void*, int32_t, FACESDK_HANDLE*, int32_t, int32_t, int32_t);
    using Stop = FACESDK_RESULT (*)(FACESDK_HANDLE);
    const auto start = lib.symbol<Start>("FD_InitialFaceEngine");
    const auto stop = lib.symbol<Stop>("FD_UninitialFaceEngine");
    ASSERT_TRUE(start && stop);
    WorkBuffer buffer;
    FACESDK_HANDLE handle = nullptr;
    ASSERT_EQ(start(buffer.data(), buffer.size(), &handle, 5, 16, 10), FACESDK_OK);
    EXPECT_EQ(stop(handle), FACESDK_OK);
}

// Malformed picture descriptors, each against a valid one changed in one field.
struct ImageCase {
    // spoil is a plain function pointer, so the lambdas in the table must not capture anything;
    // they work only on the descriptor they are given.
    const char* name;
    void (*spoil)(OFFSCREEN&);
    FACESDK_RESULT expected;
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

// Takes the started engine from Detection and adds just the parameter interface. TestWithParam
// would bring in a second Test base class.
class BadImages : public Detection, public ::testing::WithParamInterface<ImageCase> {};

// Runs a good picture first so that the engine holds a result, then a bad one. The refusal must
// leave both the caller's out-pointer and the engine's earlier record as they were.
TEST_P(BadImages, GiveTheirCodeAndKeepThePreviousResult) {
    const cv::Mat photo = demo(1);
    OFFSCREEN good = offscreen(photo);
    FD_FACERES* before = nullptr;
    ASSERT_EQ(FD_StillImageFaceDetection(engine, &good, &before), FACESDK_OK);
    ASSERT_EQ(before->nFace, 3);
    // Copied by value, because before points at the engine's own record: comparing that record
    // with itself would prove nothing.
    const __tag_rect first = before->rcFace[0];

    // Starts from the descriptor that has just succeeded, so the field changed by spoil is the
    // only reason for a refusal.
    OFFSCREEN bad = good;
    GetParam().spoil(bad);
    // An address that is compared but never read, to tell an untouched pointer from one reset to
    // null.
    FD_FACERES* result = reinterpret_cast<FD_FACERES*>(0x1);
    EXPECT_EQ(FD_StillImageFaceDetection(engine, &bad, &result), GetParam().expected);
    EXPECT_EQ(result, reinterpret_cast<FD_FACERES*>(0x1)) << "out-pointer written on failure";
    EXPECT_EQ(before->nFace, 3);
    EXPECT_EQ(before->rcFace[0].left, first.left);
}

// The pitch row is one byte too short for three bytes per pixel: a width of 100 needs 300 bytes a
// row, and 299 must be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadImages,
    ::testing::Values(ImageCase{"Rgb32Format", [](OFFSCREEN& i) { i.u32PixelArrayFormat = 0x302; }, FACESDK_E_UNSUPPORTED_FORMAT},
                      ImageCase{"ZeroWidth", [](OFFSCREEN& i) { i.i32Width = 0; }, FACESDK_E_INVALID_IMAGE},
                      ImageCase{"NegativeHeight", [](OFFSCREEN& i) { i.i32Height = -1280; }, FACESDK_E_INVALID_IMAGE},
                      ImageCase{"PitchBelowRow", [](OFFSCREEN& i) { i.pi32Pitch[0] = 3 * i.i32Width - 1; }, FACESDK_E_INVALID_IMAGE},
                      ImageCase{"NullPlane", [](OFFSCREEN& i) { i.ppu8Plane[0] = nullptr; }, FACESDK_E_INVALID_IMAGE}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine is running and the other arguments are valid in each call, so the null pointer alone
// is refused.
TEST_F(Detection, NullPictureAndNullOutPointerAreRefused) {
    FD_FACERES* result = nullptr;
    EXPECT_EQ(FD_StillImageFaceDetection(engine, nullptr, &result), FACESDK_E_INVALID_PARAM);
    const cv::Mat photo = demo(1);
    const OFFSCREEN image = offscreen(photo);
    EXPECT_EQ(FD_StillImageFaceDetection(engine, &image, nullptr), FACESDK_E_INVALID_PARAM);
}

TEST_F(Detection, DemoPhotosGiveTheirFacesLargestFirstInsideThePicture) {
    // Indexed by photo number less one: sample4 has expected[3], which is 4 faces.
    const int expected[] = {3, 3, 3, 4, 5, 4};
    for (int i = 1; i <= 6; ++i) {
        const cv::Mat photo = demo(i);
        const OFFSCREEN image = offscreen(photo);
        FD_FACERES* result = nullptr;
        ASSERT_EQ(FD_StillImageFaceDetection(engine, &image, &result), FACESDK_OK);
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(result->nFace, expected[i - 1]) << "sample" << i;
        // The largest possible value lets the first face pass whatever its area.
        int64_t previousArea = INT64_MAX;
        for (int k = 0; k < result->nFace; ++k) {
            const __tag_rect r = result->rcFace[k];
            // Right and bottom are exclusive edges, so they may equal the picture's width and
            // height, while left and top must be strictly smaller than them.
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= photo.cols && r.bottom <= photo.rows && r.left < r.right && r.top < r.bottom);
            EXPECT_EQ(result->lfaceOrient[k], FACESDK_FOC_0);
            // Widened before multiplying so the product cannot overflow 32 bits. A face 250 by 200
            // has area 50000, and the next may have at most that; equal areas are allowed.
            const int64_t area = int64_t(r.right - r.left) * (r.bottom - r.top);
            EXPECT_LE(area, previousArea);
            previousArea = area;
        }
    }
}

// The program calls with floating-point traps on; the library masks them while it works and
// gives the caller's environment back.
TEST_F(Detection, TurnedPhotoUnderFloatingPointTrapsGivesOrientationCodes) {
    // A quarter turn clockwise is expected to give the 270 code, not 90. The photo has four faces
    // upright and must still have four when turned.
    cv::Mat turned;
    cv::rotate(demo(4), turned, cv::ROTATE_90_CLOCKWISE);
    const OFFSCREEN image = offscreen(turned);
    // Switched on only after the picture is prepared, so that OpenCV's reading and rotating run
    // without traps.
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    FD_FACERES* result = nullptr;
    const FACESDK_RESULT rc = FD_StillImageFaceDetection(engine, &image, &result);
    // Read straight after the call, then cleared before the first ASSERT. A fatal assertion
    // returns from the test, and traps still enabled would carry over into later tests.
    const int traps = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    ASSERT_EQ(rc, FACESDK_OK);
    EXPECT_EQ(traps, FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    ASSERT_EQ(result->nFace, 4);
    for (int k = 0; k < result->nFace; ++k) EXPECT_EQ(result->lfaceOrient[k], FACESDK_FOC_270);
}

// Finding no face is a success with a count of 0, not an error. The photo goes first so that a
// stale count of 3 would be noticed.
TEST_F(Detection, FacelessPictureGivesAnEmptyRecordThatReplacesThePrevious) {
    const cv::Mat photo = demo(2);
    const OFFSCREEN image = offscreen(photo);
    FD_FACERES* result = nullptr;
    ASSERT_EQ(FD_StillImageFaceDetection(engine, &image, &result), FACESDK_OK);
    ASSERT_EQ(result->nFace, 3);
    const cv::Mat flat(200, 300, CV_8UC3, cv::Scalar(90, 90, 90));
    const OFFSCREEN flatImage = offscreen(flat);
    ASSERT_EQ(FD_StillImageFaceDetection(engine, &flatImage, &result), FACESDK_OK);
    EXPECT_EQ(result->nFace, 0);
}

// Checks that two start settings change what is found, not merely that they are accepted: the face
// limit first, then the scale.
TEST(DetectionSettings, StartSettingsReachTheDetector) {
    WorkBuffer buffer;
    FACESDK_HANDLE engine = nullptr;
    ASSERT_EQ(FD_InitialFaceEngine(buffer.data(), buffer.size(), &engine, FACESDK_OPF_0_HIGHER_EXT, 16, 2), FACESDK_OK);
    const cv::Mat photo = demo(5);
    const OFFSCREEN image = offscreen(photo);
    FD_FACERES* result = nullptr;
    ASSERT_EQ(FD_StillImageFaceDetection(engine, &image, &result), FACESDK_OK);
    // This photo gives five faces under a limit of 10, so 2 shows the limit at work. The count is
    // read before the engine is stopped, because the record belongs to the engine.
    EXPECT_EQ(result->nFace, 2);
    EXPECT_EQ(FD_UninitialFaceEngine(engine), FACESDK_OK);

    // Scale 2: faces from an eighth of the longer side. The photo in the middle of a frame twice
    // its size: 480 px and more, and its faces are about 250.
    cv::Mat framed(2 * photo.rows, 2 * photo.cols, CV_8UC3, cv::Scalar(128, 128, 128));
    // Offsets of half the photo's size leave equal margins: a photo 1000 wide fills columns 500 to
    // 1499 of 2000. Size and type match the region, so copyTo writes into the frame instead of
    // allocating a new Mat.
    photo.copyTo(framed(cv::Rect(photo.cols / 2, photo.rows / 2, photo.cols, photo.rows)));
    const OFFSCREEN large = offscreen(framed);
    // The first engine has been stopped, so its buffer and handle variable can serve the second
    // start.
    ASSERT_EQ(FD_InitialFaceEngine(buffer.data(), buffer.size(), &engine, FACESDK_OPF_0_HIGHER_EXT, 2, 10), FACESDK_OK);
    ASSERT_EQ(FD_StillImageFaceDetection(engine, &large, &result), FACESDK_OK);
    EXPECT_EQ(result->nFace, 0) << "no face is an eighth of the picture's width";
    EXPECT_EQ(FD_UninitialFaceEngine(engine), FACESDK_OK);
}
