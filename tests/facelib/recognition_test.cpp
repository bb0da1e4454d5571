// libfacesdk_face_recognition through its C interface: start and its refusals, features of
// real faces and their scores, the orientation code, clipping, and every documented error code
// with the caller's out-values left alone.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "FaceSDK_Face_Recognition.h"
#include "facenets_test_support.h"

using namespace facenets_test;

namespace {

// Value k of a feature starts at byte 12 + 4 * k, so value 10 starts at byte 52 and the last,
// value 127, fills bytes 520 to 523. The matching test writes at these offsets with the 12 spelled
// out, so a change of layout has to reach those lines too.
constexpr int32_t kFeatureSize = 524;  // 12-byte header + 128 floats

// Each test gets its own fixture object and so its own engine, work buffer and photo. The buffer
// is a member so that it stays alive until TearDown has closed the engine that was started on it.
class Recognition : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, with engine_
        // still null.
        if (!modelsPresent()) {
            GTEST_SKIP() << "models not fetched into " << TAMBLET_MODEL_DIR;
        }
        ASSERT_EQ(FR_InitialEngine(buffer_.data(), buffer_.size(), &engine_), FACESDK_OK);
        ASSERT_NE(engine_, nullptr);
        photo_ = demoPhoto(0);  // sample1: three people
        // The descriptor only points at the pixels of photo_.bgr and copies nothing, so photo_
        // must keep that picture for as long as image_ is used.
        image_ = offscreen(photo_.bgr);
    }
    void TearDown() override {
        // Null after a skipped or failed start. Passing it on would add a second failure, since a
        // null handle is answered with FACESDK_E_INVALID_PARAM.
        if (engine_) {
            EXPECT_EQ(FR_UninitialEngine(engine_), FACESDK_OK);
        }
    }

    // The feature's bytes, copied (the engine's own bytes live until its next call).
    std::vector<uint8_t> feature(const OFFSCREEN& image, __tag_rect rect, int32_t orient = FACESDK_FOC_0) {
        FR_FACEINPUT in{rect, orient};
        FR_FACEMODEL out{};
        EXPECT_EQ(FR_ExtractFeature(engine_, &image, &in, &out), FACESDK_OK);
        // A failed EXPECT does not stop the test, so a null pointer can get this far. The empty
        // vector returned then also fails the callers' size checks.
        if (!out.pbFeature) return {};
        return std::vector<uint8_t>(out.pbFeature, out.pbFeature + out.lFeatureSize);
    }
    // Takes non-const vectors because FR_FACEMODEL holds a mutable byte pointer. The -1 that s
    // starts with would satisfy the callers' "less than" checks, so it is the expected return code
    // here that exposes a refused match.
    float score(std::vector<uint8_t>& a, std::vector<uint8_t>& b) {
        FR_FACEMODEL ma{a.data(), int32_t(a.size())}, mb{b.data(), int32_t(b.size())};
        float s = -1.f;
        EXPECT_EQ(FR_FacePairMatching(engine_, &ma, &mb, &s), FACESDK_OK);
        return s;
    }

    WorkBuffer buffer_;
    FACESDK_HANDLE engine_ = nullptr;
    DemoPhoto photo_;
    OFFSCREEN image_{};
};

TEST(RecognitionStart, RefusesAMissingOrSmallBufferAndLeavesTheHandle) {
    WorkBuffer buf;
    // Its address serves as a non-null handle value that the library would not hand out, so any
    // write to the out-handle shows up in the comparison.
    int sentinel = 0;
    struct Case {
        void* buf;
        // The second case is one byte below the minimum, which pins the boundary. The first has a
        // sufficient size but no memory, and still gets the same error code as a short buffer.
        int32_t size;
    } cases[] = {{nullptr, FACESDK_MIN_WORK_BUFFER_SIZE}, {buf.data(), FACESDK_MIN_WORK_BUFFER_SIZE - 1}, {buf.data(), 0}, {buf.data(), -1}};
    for (const auto& c : cases) {
        FACESDK_HANDLE h = &sentinel;
        EXPECT_EQ(FR_InitialEngine(c.buf, c.size, &h), FACESDK_E_BUFFER_TOO_SMALL) << c.size;
        EXPECT_EQ(h, &sentinel);
    }
    // The buffer is good here, so the refusal can only come from the missing place for the handle.
    EXPECT_EQ(FR_InitialEngine(buf.data(), buf.size(), nullptr), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(FR_UninitialEngine(nullptr), FACESDK_E_INVALID_PARAM);
}

TEST(RecognitionStart, ReportsMissingAndCorruptModels) {
    if (!modelsPresent()) {
        GTEST_SKIP() << "models not fetched";
    }
    // The flags choose which models are copied beside the library. A file named in damage must
    // belong to a copied model, or resizing it would throw.
    struct Case {
        const char* what;
        bool landmarks, descriptor;
        const char* damage;  // file to truncate, or null
        FACESDK_RESULT want;
    } cases[] = {
        {"no models", false, false, nullptr, FACESDK_E_MODEL_MISSING},
        {"no descriptor model", true, false, nullptr, FACESDK_E_MODEL_MISSING},
        {"truncated descriptor weights", true, true, "face_recognition_model.bin", FACESDK_E_MODEL_CORRUPT},
        {"malformed landmark manifest", true, true, "face_landmark_68_model-weights_manifest.json", FACESDK_E_MODEL_CORRUPT},
        {"both models", true, true, nullptr, FACESDK_OK},
    };
    for (const auto& c : cases) {
        PrivateLibrary lib("facesdk_face_recognition");
        if (c.landmarks) lib.copyModel("face_landmark_68_model");
        if (c.descriptor) lib.copyModel("face_recognition_model");
        // Half of a weights file is too short for its model, and half of a manifest is JSON that
        // breaks off midway, so one kind of damage serves both cases.
        if (c.damage) std::filesystem::resize_file(lib.models() / c.damage, std::filesystem::file_size(lib.models() / c.damage) / 2);
        // symbol() opens the library copy on its first call, so the models folder already has its
        // final contents when the library is loaded.
        auto init = lib.symbol<decltype(&FR_InitialEngine)>("FR_InitialEngine");
        auto uninit = lib.symbol<decltype(&FR_UninitialEngine)>("FR_UninitialEngine");
        ASSERT_TRUE(init && uninit) << dlerror();
        WorkBuffer buf;
        int sentinel = 0;
        FACESDK_HANDLE h = &sentinel;
        EXPECT_EQ(init(buf.data(), buf.size(), &h), c.want) << c.what;
        if (c.want == FACESDK_OK) {
            // The engine has to be closed within this pass: at its end buf is freed first, and
            // then lib unloads the code.
            EXPECT_EQ(uninit(h), FACESDK_OK);
        } else {
            EXPECT_EQ(h, &sentinel) << c.what;
        }
    }
}

TEST_F(Recognition, FeaturesOfRealFacesScoreAsExpected) {
    // Fatal, because the checks below index faces 0 to 2 directly.
    ASSERT_EQ(photo_.faces.size(), 3u);
    std::vector<std::vector<uint8_t>> f;
    for (const auto& face : photo_.faces) f.push_back(feature(image_, face.rect));
    for (auto& bytes : f) {
        // Fatal, so that the four-byte comparison below never reads from an empty vector.
        ASSERT_EQ(bytes.size(), size_t(kFeatureSize));
        EXPECT_EQ(std::memcmp(bytes.data(), "TBFD", 4), 0);
    }
    EXPECT_GT(score(f[0], f[0]), 0.99f);
    // Visits each pair once: 0-1, 0-2 and 1-2.
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) EXPECT_LT(score(f[i], f[j]), 0.8f) << i << " vs " << j;
    // The same face from a box moved sideways by a twentieth of its width.
    __tag_rect moved = photo_.faces[1].rect;
    // Integer division: a box 105 pixels wide moves by 5. Below 20 pixels the shift would be 0 and
    // the same box would be compared with itself.
    const int32_t dx = (moved.right - moved.left) / 20;
    moved.left += dx;
    moved.right += dx;
    auto again = feature(image_, moved);
    EXPECT_GT(score(again, f[1]), 0.8f);
    // A box running past the picture's edge is clipped, not refused.
    __tag_rect wide = photo_.faces[1].rect;
    wide.right = photo_.bgr.cols + 500;
    EXPECT_EQ(feature(image_, wide).size(), size_t(kFeatureSize));
}

TEST_F(Recognition, RunsUnderTheProgramsFloatingPointTrapsAndKeepsThem) {
    // Extraction is called with zero-divide and overflow traps on (invalid masked), matching
    // with all three on.
    auto quiet = feature(image_, photo_.faces[0].rect);
    auto other = feature(image_, photo_.faces[1].rect);
    const float quietScore = score(quiet, other);
    // feenableexcept adds to the traps already on, so the later call with FE_INVALID leaves these
    // two enabled. An operation that raises a trapped exception ends the process with SIGFPE.
    feenableexcept(FE_DIVBYZERO | FE_OVERFLOW);
    auto trapped = feature(image_, photo_.faces[0].rect);
    feenableexcept(FE_INVALID);
    const float trappedScore = score(trapped, other);
    // One reading covers both library calls: had extraction dropped a trap, the FE_INVALID call
    // would not have brought it back. It must come before the traps are turned off for the checks
    // and later tests.
    const int enabled = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(enabled, FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    EXPECT_EQ(trapped, quiet);
    EXPECT_EQ(trappedScore, quietScore);
}

TEST_F(Recognition, OrientationCodeTurnsTheFaceUpright) {
    auto upright = feature(image_, photo_.faces[0].rect);
    for (int32_t foc : {FACESDK_FOC_90, FACESDK_FOC_270, FACESDK_FOC_180}) {
        // For example, with a 200 by 100 picture and the box 10, 20, 40, 60, code 90 gives a
        // picture 100 wide and 200 high and the box 20, 160, 60, 190. pic owns the turned pixels
        // that the descriptor below points at.
        const auto [pic, rect] = turnedFor(photo_.bgr, photo_.faces[0].rect, foc);
        const OFFSCREEN turned = offscreen(pic);
        auto f = feature(turned, rect, foc);
        EXPECT_GT(score(f, upright), 0.99f) << foc;
    }
}

TEST_F(Recognition, ExtractRefusesBadInputsAndLeavesTheModel) {
    const FR_FACEINPUT good{photo_.faces[0].rect, FACESDK_FOC_0};
    struct Case {
        const char* what;
        FACESDK_RESULT want;
        // A plain function pointer is enough because none of the lambdas capture anything. Each
        // spoils one property of an otherwise valid call, so the expected code can be tied to that
        // property.
        void (*spoil)(OFFSCREEN&, FR_FACEINPUT&);
    } cases[] = {
        {"pixel format", FACESDK_E_UNSUPPORTED_FORMAT, [](OFFSCREEN& i, FR_FACEINPUT&) { i.u32PixelArrayFormat = 0x202; }},
        {"zero width", FACESDK_E_INVALID_IMAGE, [](OFFSCREEN& i, FR_FACEINPUT&) { i.i32Width = 0; }},
        {"negative height", FACESDK_E_INVALID_IMAGE, [](OFFSCREEN& i, FR_FACEINPUT&) { i.i32Height = -3; }},
        {"short pitch", FACESDK_E_INVALID_IMAGE, [](OFFSCREEN& i, FR_FACEINPUT&) { i.pi32Pitch[0] = 3 * i.i32Width - 1; }},
        {"null plane", FACESDK_E_INVALID_IMAGE, [](OFFSCREEN& i, FR_FACEINPUT&) { i.ppu8Plane[0] = nullptr; }},
        {"zero-area rectangle", FACESDK_E_INVALID_REGION, [](OFFSCREEN&, FR_FACEINPUT& f) { f.rcFace.right = f.rcFace.left; }},
        {"inverted rectangle", FACESDK_E_INVALID_REGION, [](OFFSCREEN&, FR_FACEINPUT& f) { std::swap(f.rcFace.top, f.rcFace.bottom); }},
        {"rectangle outside", FACESDK_E_INVALID_REGION, [](OFFSCREEN& i, FR_FACEINPUT& f) {
             // Right and bottom are exclusive, so a box starting at x = width begins one column
             // past the last pixel and shares nothing with the picture.
             f.rcFace = {i.i32Width, 0, i.i32Width + 100, 100};
         }},
        {"rectangle at int32 extremes, outside", FACESDK_E_INVALID_REGION, [](OFFSCREEN&, FR_FACEINPUT& f) {
             // Width and height both come to -1 - (-2147483648) = 2147483647, the largest int32,
             // so adding anything to them in 32 bits would overflow.
             f.rcFace = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(), -1, -1};
         }},
        {"unknown orientation 0", FACESDK_E_INVALID_PARAM, [](OFFSCREEN&, FR_FACEINPUT& f) { f.lOrient = 0; }},
        {"unknown orientation 9", FACESDK_E_INVALID_PARAM, [](OFFSCREEN&, FR_FACEINPUT& f) { f.lOrient = 9; }},
    };
    int sentinel = 0;
    for (const auto& c : cases) {
        // Copies the descriptor, not the pixels; the spoiling changes only this copy, and the next
        // case starts from good values again.
        OFFSCREEN image = image_;
        FR_FACEINPUT face = good;
        c.spoil(image, face);
        // Recognisable values in both fields, so a refusal that clears or half fills the model is
        // noticed.
        FR_FACEMODEL out{reinterpret_cast<uint8_t*>(&sentinel), 77};
        EXPECT_EQ(FR_ExtractFeature(engine_, &image, &face, &out), c.want) << c.what;
        EXPECT_EQ(out.pbFeature, reinterpret_cast<uint8_t*>(&sentinel)) << c.what;
        EXPECT_EQ(out.lFeatureSize, 77) << c.what;
    }
    FR_FACEMODEL out{};
    EXPECT_EQ(FR_ExtractFeature(nullptr, &image_, &good, &out), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(FR_ExtractFeature(engine_, nullptr, &good, &out), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(FR_ExtractFeature(engine_, &image_, nullptr, &out), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(FR_ExtractFeature(engine_, &image_, &good, nullptr), FACESDK_E_INVALID_PARAM);
    // The engine still works after all that.
    EXPECT_EQ(FR_ExtractFeature(engine_, &image_, &good, &out), FACESDK_OK);
}

TEST_F(Recognition, DegenerateButValidRegionsGiveAFeatureOrNoFace) {
    const int32_t W = image_.i32Width, H = image_.i32Height;
    // In order: the first pixel, the last pixel, a box 2 wide and 3 high, the whole picture, and a
    // single row across the middle.
    const __tag_rect rects[] = {{0, 0, 1, 1}, {W - 1, H - 1, W, H}, {5, 7, 7, 10}, {0, 0, W, H}, {0, H / 2, W, H / 2 + 1}};
    for (const auto& r : rects) {
        const FR_FACEINPUT in{r, FACESDK_FOC_0};
        FR_FACEMODEL out{};
        const FACESDK_RESULT rc = FR_ExtractFeature(engine_, &image_, &in, &out);
        EXPECT_TRUE(rc == FACESDK_OK || rc == FACESDK_E_NO_FACE) << rc << " for " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        if (rc == FACESDK_OK) {
            EXPECT_EQ(out.lFeatureSize, kFeatureSize);
        }
    }
}

TEST_F(Recognition, MatchingRefusesMalformedFeaturesAndLeavesTheScore) {
    auto good = feature(image_, photo_.faces[0].rect);
    ASSERT_EQ(good.size(), size_t(kFeatureSize));
    auto other = feature(image_, photo_.faces[1].rect);
    // The returned lambdas capture by value, since they run in the loop below, long after at and v
    // have gone out of scope.
    const auto setByte = [](std::size_t at, uint8_t v) { return [=](std::vector<uint8_t>& b) { b[at] = v; }; };
    const auto setValue = [](float v) {
        return [=](std::vector<uint8_t>& b) { std::memcpy(b.data() + 12 + 4 * 10, &v, sizeof v); };
    };
    struct Case {
        const char* what;
        // Kept apart from the real length of the bytes, so that a case can declare a wrong size
        // over an intact block.
        int32_t size;  // declared size
        std::function<void(std::vector<uint8_t>&)> spoil;
        bool nullBytes = false;
    } cases[] = {
        {"empty", 0, {}},
        {"negative size", -1, {}},
        {"one byte short", kFeatureSize - 1, {}},
        {"one byte long", kFeatureSize + 1, {}},
        {"null bytes", kFeatureSize, {}, true},
        {"magic", kFeatureSize, setByte(1, 'x')},
        {"version", kFeatureSize, setByte(4, 9)},
        {"dimension", kFeatureSize, setByte(6, 127)},
        {"framing code", kFeatureSize, setByte(8, 5)},
        {"NaN value", kFeatureSize, setValue(std::numeric_limits<float>::quiet_NaN())},
        {"infinite value", kFeatureSize, setValue(-std::numeric_limits<float>::infinity())},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = good;
        // Cases written with {} hold an empty std::function, and calling one would throw.
        if (c.spoil) c.spoil(bad);
        bad.resize(bad.size() + 16);  // readable slack: a wrong declared size must still be refused
        // The pointer is taken after the resize, which may move the bytes.
        FR_FACEMODEL a{c.nullBytes ? nullptr : bad.data(), c.size};
        FR_FACEMODEL b{other.data(), int32_t(other.size())};
        // The bad feature is tried in first and in second place, as both arguments have to be
        // checked.
        for (int order = 0; order < 2; ++order) {
            float s = 0.123f;
            EXPECT_EQ(order ? FR_FacePairMatching(engine_, &b, &a, &s) : FR_FacePairMatching(engine_, &a, &b, &s),
                      FACESDK_E_INVALID_FEATURE)
                << c.what;
            EXPECT_EQ(s, 0.123f) << c.what;
        }
    }
    // Values near the float limit are a valid block: a score, and no floating-point trap.
    std::vector<uint8_t> huge = good;
    for (int k = 0; k < 128; ++k) {
        // Even positions get the lowest float and odd ones the highest. Squaring either in float
        // would overflow to infinity.
        const float v = (k % 2 ? 1 : -1) * std::numeric_limits<float>::max();
        std::memcpy(huge.data() + 12 + 4 * k, &v, sizeof v);
    }
    EXPECT_LT(score(huge, other), 1e-6f);
    FR_FACEMODEL a{good.data(), kFeatureSize};
    float s = 0.5f;
    EXPECT_EQ(FR_FacePairMatching(nullptr, &a, &a, &s), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(FR_FacePairMatching(engine_, nullptr, &a, &s), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(FR_FacePairMatching(engine_, &a, nullptr, &s), FACESDK_E_INVALID_PARAM);
    EXPECT_EQ(FR_FacePairMatching(engine_, &a, &a, nullptr), FACESDK_E_INVALID_PARAM);
    // One check is enough for the calls above, because s is not reset between them.
    EXPECT_EQ(s, 0.5f);
}

}  // namespace
