// libfacesdk_age_estimation and libfacesdk_gender_estimation through their C
// interfaces (one table of cases runs on both): starts and their refusals, one value per face in
// input order on real faces, orientation codes, and the documented error codes with the
// caller's result record left alone.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <limits>

#include "FaceSDK_Age_Estimation.h"
#include "FaceSDK_Gender_Estimation.h"
#include "facenets_test_support.h"

using namespace facenets_test;

namespace {

// One library seen through a common shape: its result is an engine-owned array of int32.
struct Library {
    // Also tells PrivateLibrary which library to copy in the start test.
    const char* name;  // file name without lib/.so
    FACESDK_RESULT (*init)(void*, int32_t, FACESDK_HANDLE*);
    FACESDK_RESULT (*uninit)(FACESDK_HANDLE);
    // Runs the estimate; on success *values/*count are the engine's array and count; on
    // failure they are what the result record held before (a sentinel).
    std::function<FACESDK_RESULT(FACESDK_HANDLE, const OFFSCREEN*, const ESTIMATION_FACEINPUT*, int32_t**, int32_t*)> run;
};

// Its address marks an untouched result record: an estimate that succeeds must hand back the
// engine's array instead.
int32_t g_sentinel[1] = {12345};

// Fills the record with the sentinel and -7 before the call and copies out whatever it holds
// afterwards, whatever the return code. That lets one test body check both the values of a success
// and the untouched record of a refusal.
const Library kAge{"facesdk_age_estimation", AE_InitAgeEngine, AE_UninitAgeEngine,
                   [](FACESDK_HANDLE h, const OFFSCREEN* i, const ESTIMATION_FACEINPUT* f, int32_t** v, int32_t* n) {
                       AE_AGERESULT r{g_sentinel, -7};
                       const FACESDK_RESULT rc = AE_AgeEstimation_StaticImage(h, i, f, &r);
                       *v = r.pAgeResultArray;
                       *n = r.lFaceNumber;
                       return rc;
                   }};
// Same shape as the age entry; here the array holds gender codes instead of years.
const Library kGender{"facesdk_gender_estimation", GE_InitGenderEngine, GE_UninitGenderEngine,
                      [](FACESDK_HANDLE h, const OFFSCREEN* i, const ESTIMATION_FACEINPUT* f, int32_t** v, int32_t* n) {
                          GE_GENDERRESULT r{g_sentinel, -7};
                          const FACESDK_RESULT rc = GE_GenderEstimation_StaticImage(h, i, f, &r);
                          *v = r.pGenderResultArray;
                          *n = r.lFaceNumber;
                          return rc;
                      }};

// The parameter is a pointer to one of the two tables above, and tests tell the libraries apart by
// comparing that address with &kAge.
class Estimation : public ::testing::TestWithParam<const Library*> {
protected:
    // The models are checked before the start. A skip leaves engine_ null, so TearDown has nothing
    // to stop.
    void SetUp() override {
        if (!modelsPresent()) {
            GTEST_SKIP() << "models not fetched into " << TAMBLET_MODEL_DIR;
        }
        lib_ = GetParam();
        ASSERT_EQ(lib_->init(buffer_.data(), buffer_.size(), &engine_), FACESDK_OK);
        photo_ = demoPhoto(0);  // sample1: three women, reference ages 26-36
        image_ = offscreen(photo_.bgr);
        // rects_ and orients_ run in parallel, one entry per face, and the faces of this photo are
        // passed as upright.
        for (const auto& f : photo_.faces) {
            rects_.push_back(f.rect);
            orients_.push_back(FACESDK_FOC_0);
        }
    }
    void TearDown() override {
        if (engine_) {
            EXPECT_EQ(lib_->uninit(engine_), FACESDK_OK);
        }
    }
    // Takes the vectors by value because the input record needs writable pointers that stay valid
    // during the call. The values are copied out of the engine's array, so two runs can be
    // compared whatever the engine later does with it. The checks are EXPECT since ASSERT cannot
    // be used in a function that returns a value.
    std::vector<int32_t> run(const OFFSCREEN& image, std::vector<__tag_rect> rects, std::vector<int32_t> orients) {
        ESTIMATION_FACEINPUT in{rects.data(), orients.data(), int32_t(rects.size())};
        int32_t* values = nullptr;
        int32_t count = 0;
        EXPECT_EQ(lib_->run(engine_, &image, &in, &values, &count), FACESDK_OK);
        EXPECT_EQ(count, int32_t(rects.size()));
        return values ? std::vector<int32_t>(values, values + count) : std::vector<int32_t>{};
    }
    // What the library should say for face i of the fixture.
    int32_t expected(std::size_t i) const {
        const DemoFace& f = photo_.faces[i];
        // Ages are rounded to the nearest year with halves away from zero: 31.4 gives 31 and 31.5
        // gives 32.
        return lib_ == &kAge ? int32_t(std::lround(f.age)) : (f.gender == "male" ? FACESDK_GENDER_MALE : FACESDK_GENDER_FEMALE);
    }

    const Library* lib_ = nullptr;
    WorkBuffer buffer_;
    FACESDK_HANDLE engine_ = nullptr;
    DemoPhoto photo_;
    OFFSCREEN image_{};
    std::vector<__tag_rect> rects_;
    std::vector<int32_t> orients_;
};

TEST_P(Estimation, OneValuePerFaceInInputOrder) {
    const auto values = run(image_, rects_, orients_);
    ASSERT_EQ(values.size(), rects_.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Ages: our boxes are the reference's rounded to whole pixels and the product decodes
        // landmarks exactly, which moves the age net by up to a few years; genders: these
        // faces are clear-cut (reference probability > 0.85).
        if (lib_ == &kAge) {
            // An expected age of 31 accepts 28 to 34.
            EXPECT_NEAR(values[i], expected(i), 3) << i;
        } else {
            EXPECT_EQ(values[i], expected(i)) << i;
        }
    }
    // The same faces in reverse must give the same values in reverse: with three faces, back[0] is
    // held against values[2]. The orientations need no reversing because they are all equal.
    std::vector<__tag_rect> reversed(rects_.rbegin(), rects_.rend());
    const auto back = run(image_, reversed, orients_);
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(back[i], values[values.size() - 1 - i]) << i;
}

TEST_P(Estimation, RunsUnderTheProgramsFloatingPointTrapsAndKeepsThem) {
    // The program calls the estimates with invalid-operation, zero-divide and overflow traps on.
    const auto quiet = run(image_, rects_, orients_);
    // The untrapped run above is the baseline. Traps go on only around the second run, and the
    // mask is read before they are cleared, so it shows what the library left behind.
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    const auto trapped = run(image_, rects_, orients_);
    const int enabled = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(enabled, FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    EXPECT_EQ(trapped, quiet);
}

// Gives the same face upright and turned, each time with the code that describes the turn, and
// wants exactly the same value. One face is used because each code needs a picture of its own.
TEST_P(Estimation, OrientationCodesTurnFacesUpright) {
    const auto upright = run(image_, {rects_[0]}, {FACESDK_FOC_0});
    for (int32_t foc : {FACESDK_FOC_90, FACESDK_FOC_270, FACESDK_FOC_180}) {
        const auto [pic, rect] = turnedFor(photo_.bgr, rects_[0], foc);
        EXPECT_EQ(run(offscreen(pic), {rect}, {foc}), upright) << foc;
    }
}

TEST_P(Estimation, RefusesBadInputsAndLeavesTheResult) {
    struct Case {
        const char* what;
        FACESDK_RESULT want;
        // The input record points into the two vectors, so a row may change the record itself or
        // the elements behind it. A row must not resize a vector, since that could leave the
        // record's pointers dangling.
        std::function<void(OFFSCREEN&, ESTIMATION_FACEINPUT&, std::vector<__tag_rect>&, std::vector<int32_t>&)> spoil;
    } cases[] = {
        {"zero faces", FACESDK_E_INVALID_COUNT, [](auto&, auto& f, auto&, auto&) { f.lFaceCount = 0; }},
        {"negative count", FACESDK_E_INVALID_COUNT, [](auto&, auto& f, auto&, auto&) { f.lFaceCount = -2; }},
        {"null rectangles", FACESDK_E_INVALID_COUNT, [](auto&, auto& f, auto&, auto&) { f.pFaceRects = nullptr; }},
        {"null orientations", FACESDK_E_INVALID_COUNT, [](auto&, auto& f, auto&, auto&) { f.pFaceOrients = nullptr; }},
        {"pixel format", FACESDK_E_UNSUPPORTED_FORMAT, [](auto& i, auto&, auto&, auto&) { i.u32PixelArrayFormat = 0x101; }},
        {"zero height", FACESDK_E_INVALID_IMAGE, [](auto& i, auto&, auto&, auto&) { i.i32Height = 0; }},
        {"short pitch", FACESDK_E_INVALID_IMAGE, [](auto& i, auto&, auto&, auto&) { i.pi32Pitch[0] = 3; }},
        {"null plane", FACESDK_E_INVALID_IMAGE, [](auto& i, auto&, auto&, auto&) { i.ppu8Plane[0] = nullptr; }},
        {"second rectangle of zero area", FACESDK_E_INVALID_REGION, [](auto&, auto&, auto& r, auto&) { r[1].bottom = r[1].top; }},
        {"last rectangle outside", FACESDK_E_INVALID_REGION,
         [](auto& i, auto&, auto& r, auto&) { r[2] = {0, i.i32Height + 10, 50, i.i32Height + 90}; }},
        {"unknown orientation", FACESDK_E_INVALID_PARAM, [](auto&, auto&, auto&, auto& o) { o[1] = 42; }},
    };
    // Every row starts from fresh copies of the fixture's valid input, so no damage carries over
    // to the next.
    for (const auto& c : cases) {
        OFFSCREEN image = image_;
        std::vector<__tag_rect> rects = rects_;
        std::vector<int32_t> orients = orients_;
        ESTIMATION_FACEINPUT in{rects.data(), orients.data(), int32_t(rects.size())};
        c.spoil(image, in, rects, orients);
        // Null and 0 differ from the sentinel and -7, so finding those afterwards proves that the
        // wrapper ran and the library left its record alone.
        int32_t* values = nullptr;
        int32_t count = 0;
        EXPECT_EQ(lib_->run(engine_, &image, &in, &values, &count), c.want) << c.what;
        EXPECT_EQ(values, g_sentinel) << c.what;
        EXPECT_EQ(count, -7) << c.what;
    }
    ESTIMATION_FACEINPUT in{rects_.data(), orients_.data(), int32_t(rects_.size())};
    int32_t* values = nullptr;
    int32_t count = 0;
    EXPECT_EQ(lib_->run(nullptr, &image_, &in, &values, &count), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(lib_->run(engine_, nullptr, &in, &values, &count), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(lib_->run(engine_, &image_, nullptr, &values, &count), FACESDK_E_INVALID_PARAM);
    // Partly outside is clipped, not refused.
    std::vector<__tag_rect> wide = rects_;
    // Only the left edge moves out of the picture. The face itself still overlaps it, so a value
    // is due for every rectangle.
    wide[0].left = -400;
    EXPECT_EQ(run(image_, wide, orients_).size(), wide.size());
}

TEST_P(Estimation, DegenerateButValidRegionsGiveValuesOrNoFace) {
    const int32_t W = image_.i32Width, H = image_.i32Height;
    // In order: the first pixel, the last pixel, a patch 2 by 3, the whole picture and a strip one
    // row high. All have a positive area inside the picture, so none may be refused as an invalid
    // region.
    std::vector<__tag_rect> rects = {{0, 0, 1, 1}, {W - 1, H - 1, W, H}, {5, 7, 7, 10}, {0, 0, W, H}, {0, H / 2, W, H / 2 + 1}};
    std::vector<int32_t> orients(rects.size(), FACESDK_FOC_0);
    ESTIMATION_FACEINPUT in{rects.data(), orients.data(), int32_t(rects.size())};
    int32_t* values = nullptr;
    int32_t count = 0;
    const FACESDK_RESULT rc = lib_->run(engine_, &image_, &in, &values, &count);
    // What the nets make of such patches is not fixed, so both codes pass; a success must still
    // give one value per rectangle.
    EXPECT_TRUE(rc == FACESDK_OK || rc == FACESDK_E_NO_FACE) << rc;
    if (rc == FACESDK_OK) {
        EXPECT_EQ(count, int32_t(rects.size()));
    }
}

TEST_P(Estimation, StartRefusesSmallBuffersAndReportsModels) {
    int sentinel = 0;
    // The address of a local serves as a non-null handle that the refused starts must leave in
    // place.
    FACESDK_HANDLE h = &sentinel;
    EXPECT_EQ(lib_->init(nullptr, FACESDK_MIN_WORK_BUFFER_SIZE, &h), FACESDK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(lib_->init(buffer_.data(), FACESDK_MIN_WORK_BUFFER_SIZE - 1, &h), FACESDK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(h, &sentinel);
    EXPECT_EQ(lib_->init(buffer_.data(), buffer_.size(), nullptr), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(lib_->uninit(nullptr), FACESDK_E_INVALID_PARAM);

    struct Case {
        const char* what;
        bool landmarks, ageGender;
        // File name of the weights to cut short, or null to leave the copied models whole.
        const char* damage;
        FACESDK_RESULT want;
    } cases[] = {
        {"no models", false, false, nullptr, FACESDK_E_MODEL_MISSING},
        {"no age/gender model", true, false, nullptr, FACESDK_E_MODEL_MISSING},
        {"truncated age/gender weights", true, true, "age_gender_model.bin", FACESDK_E_MODEL_CORRUPT},
    };
    for (const auto& c : cases) {
        PrivateLibrary copy(lib_->name);
        if (c.landmarks) copy.copyModel("face_landmark_68_model");
        if (c.ageGender) copy.copyModel("age_gender_model");
        // Cutting 100 bytes off the end turns a file of 1000 bytes into one of 900: still present,
        // but incomplete, so the corrupt code is due and not the missing one.
        if (c.damage) std::filesystem::resize_file(copy.models() / c.damage, std::filesystem::file_size(copy.models() / c.damage) - 100);
        // Looked up in the private copy, because lib_->init belongs to the library the test is
        // linked with and would not use the folder prepared here.
        auto init = copy.symbol<FACESDK_RESULT (*)(void*, int32_t, FACESDK_HANDLE*)>(
            lib_ == &kAge ? "AE_InitAgeEngine" : "GE_InitGenderEngine");
        ASSERT_TRUE(init) << dlerror();
        FACESDK_HANDLE handle = &sentinel;
        EXPECT_EQ(init(buffer_.data(), buffer_.size(), &handle), c.want) << c.what;
        EXPECT_EQ(handle, &sentinel) << c.what;
    }
}

// Passes addresses, not copies, so that comparing a parameter with &kAge works in the fixture and
// in the naming function.
INSTANTIATE_TEST_SUITE_P(AgeAndGender, Estimation, ::testing::Values(&kAge, &kGender),
                         [](const auto& info) { return std::string(info.param == &kAge ? "Age" : "Gender"); });

}  // namespace
