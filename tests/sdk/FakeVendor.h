/*
 * Stands in for the face libraries behind a TFaceVendorApi table: Api() fills the table with fakes
 * that note their arguments in one shared FakeScript and then answer from it. The start and stop
 * fakes pass through Start and Stop, which pick the engine's entries by its Engine value. Calls
 * are recorded before the scripted failure is looked at, so refused and throwing calls show up
 * too. Detection, estimation and extraction hand out pointers into the script's vectors, so
 * resetting or changing the script invalidates earlier results.
 */
#pragma once
// Scriptable fakes of the fifteen library functions, for the engine set's test seam.
// One global script (Fake()) says what each function returns; every call is recorded in
// Fake().calls ("AFD_Init", "AFR_Extract", …) with its arguments where the tests need them.
// Reset with Fake() = FakeScript{} in each test's set-up.
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/FaceSDK_VendorApi.h"
#include "toolkit/FpuMask.h"

namespace fake {

// These values index the script's per-engine arrays and enter the handle values; kEngineCount has
// to stay last because it sizes those arrays.
enum Engine { kDetection, kRecognition, kTracking, kAge, kGender, kEngineCount };

struct StartCall {
    void* buffer;
    std::int32_t size;
    std::int32_t orient, scale, maxFace;  // detection and tracking only
};

struct ExtractCall {
    __tag_OFFSCREEN image;
    FR_FACEINPUT face;
    std::uint32_t fpuMask;  // the exception mask in force during the call
};

struct FakeScript {
    // Engine start/stop.
    std::int32_t startCode[kEngineCount] = {0, 0, 0, 0, 0};
    std::int32_t stopCode[kEngineCount] = {0, 0, 0, 0, 0};
    // Takes precedence over startCode: a start with both set throws.
    bool startThrows[kEngineCount] = {false, false, false, false, false};
    std::vector<StartCall> starts[kEngineCount];
    std::vector<void*> stops[kEngineCount];
    // Shared by the five engines and advanced only by successful starts, so a restarted engine
    // gets a handle different from its last one.
    int nextHandle = 1;

    // Detection.
    std::int32_t detectCode = 0;
    std::vector<__tag_rect> rects;
    // Detect takes the face count from rects alone, so a test needs at least as many entries here
    // as there are rectangles.
    std::vector<std::int32_t> orients;
    std::vector<__tag_OFFSCREEN> detectImages;
    // Copy of the first row's bytes seen by detection, to check conversions.
    std::vector<std::uint8_t> detectFirstRow;

    // Estimation: the values reported (may be fewer than the faces).
    std::int32_t ageCode = 0, genderCode = 0;
    std::vector<std::int32_t> ages, genders;
    std::vector<ESTIMATION_FACEINPUT> ageInputs, genderInputs;
    std::vector<std::vector<__tag_rect>> ageRects;

    // Extraction: per call (in call order) a code; the feature is featureSize bytes, the
    // first byte the call's 0-based number. throwOnCall: that call throws.
    std::vector<std::int32_t> extractCodes;  // missing entries mean 0
    std::int32_t featureSize = 16;
    int throwOnCall = -1;
    std::vector<ExtractCall> extracts;
    // Backs the pointer Extract returns; the next successful call overwrites it, so a feature has
    // to be copied before then.
    std::vector<std::uint8_t> featureBuf;

    // Matching.
    std::int32_t matchCode = 0;
    // Independent of matchCode: with true the score is written even when the match reports an
    // error, and with false the caller's score stays as it was even on success.
    bool matchWrites = true;
    float matchScore = 0.5f;
    std::vector<std::pair<const FR_FACEMODEL*, const FR_FACEMODEL*>> matches;

    std::vector<std::string> calls;
};

// An inline function's static is one object for the whole program, so tests and fakes in different
// source files see the same script.
inline FakeScript& Fake() {
    static FakeScript script;
    return script;
}

inline FACESDK_RESULT Start(Engine e, const char* name, void* buf, std::int32_t size, FACESDK_HANDLE* out,
                         std::int32_t orient = 0, std::int32_t scale = 0, std::int32_t maxFace = 0) {
    auto& f = Fake();
    f.calls.push_back(name);
    f.starts[e].push_back({buf, size, orient, scale, maxFace});
    if (f.startThrows[e]) throw std::bad_alloc();
    // A refusal leaves the caller's handle untouched and uses up no number. On success, in a fresh
    // script, detection started first gets 0x1000 * 1 + 1 = 0x1001 and recognition started second
    // gets 0x2002, so handles are non-null and show their engine.
    if (f.startCode[e] != 0) return f.startCode[e];
    *out = reinterpret_cast<FACESDK_HANDLE>(static_cast<std::uintptr_t>(0x1000 * (e + 1) + f.nextHandle++));
    return 0;
}

inline FACESDK_RESULT Stop(Engine e, const char* name, FACESDK_HANDLE h) {
    auto& f = Fake();
    f.calls.push_back(name);
    f.stops[e].push_back(h);
    return f.stopCode[e];
}

inline FACESDK_RESULT AfdInit(void* b, std::int32_t s, FACESDK_HANDLE* h, std::int32_t o, std::int32_t sc, std::int32_t m) {
    return Start(kDetection, "AFD_Init", b, s, h, o, sc, m);
}
inline FACESDK_RESULT AftInit(void* b, std::int32_t s, FACESDK_HANDLE* h, std::int32_t o, std::int32_t sc, std::int32_t m) {
    return Start(kTracking, "AFT_Init", b, s, h, o, sc, m);
}
inline FACESDK_RESULT AfrInit(void* b, std::int32_t s, FACESDK_HANDLE* h) { return Start(kRecognition, "AFR_Init", b, s, h); }
inline FACESDK_RESULT AsaeInit(void* b, std::int32_t s, FACESDK_HANDLE* h) { return Start(kAge, "ASAE_Init", b, s, h); }
inline FACESDK_RESULT AsgeInit(void* b, std::int32_t s, FACESDK_HANDLE* h) { return Start(kGender, "ASGE_Init", b, s, h); }
inline FACESDK_RESULT AfdStop(FACESDK_HANDLE h) { return Stop(kDetection, "AFD_Stop", h); }
inline FACESDK_RESULT AftStop(FACESDK_HANDLE h) { return Stop(kTracking, "AFT_Stop", h); }
inline FACESDK_RESULT AfrStop(FACESDK_HANDLE h) { return Stop(kRecognition, "AFR_Stop", h); }
inline FACESDK_RESULT AsaeStop(FACESDK_HANDLE h) { return Stop(kAge, "ASAE_Stop", h); }
inline FACESDK_RESULT AsgeStop(FACESDK_HANDLE h) { return Stop(kGender, "ASGE_Stop", h); }

inline FACESDK_RESULT Detect(FACESDK_HANDLE, const OFFSCREEN* image, FD_FACERES** out) {
    auto& f = Fake();
    f.calls.push_back("AFD_Detect");
    f.detectImages.push_back(*image);
    const auto* row = image->ppu8Plane[0];
    // Reads plane 0 as packed pixels of 3 bytes; a width of 4 copies 12 bytes, without row
    // padding.
    f.detectFirstRow.assign(row, row + 3 * image->i32Width);
    if (f.detectCode != 0) return f.detectCode;
    // Static so that the pointer given to the caller outlives the call; a later successful
    // detection rewrites the same struct.
    static FD_FACERES res;
    res.nFace = static_cast<std::int32_t>(f.rects.size());
    res.rcFace = f.rects.data();
    res.lfaceOrient = f.orients.data();
    *out = &res;
    return 0;
}

inline FACESDK_RESULT Age(FACESDK_HANDLE, const OFFSCREEN*, const ESTIMATION_FACEINPUT* in, AE_AGERESULT* out) {
    auto& f = Fake();
    f.calls.push_back("ASAE_Estimate");
    f.ageInputs.push_back(*in);
    // ageInputs keeps just the caller's pointer, so the rectangles are copied here while they are
    // sure to be alive.
    f.ageRects.emplace_back(in->pFaceRects, in->pFaceRects + in->lFaceCount);
    if (f.ageCode != 0) return f.ageCode;
    out->pAgeResultArray = f.ages.data();
    out->lFaceNumber = static_cast<std::int32_t>(f.ages.size());
    return 0;
}

inline FACESDK_RESULT Gender(FACESDK_HANDLE, const OFFSCREEN*, const ESTIMATION_FACEINPUT* in,
                          GE_GENDERRESULT* out) {
    auto& f = Fake();
    f.calls.push_back("ASGE_Estimate");
    f.genderInputs.push_back(*in);
    if (f.genderCode != 0) return f.genderCode;
    out->pGenderResultArray = f.genders.data();
    out->lFaceNumber = static_cast<std::int32_t>(f.genders.size());
    return 0;
}

inline FACESDK_RESULT Extract(FACESDK_HANDLE, const OFFSCREEN* image, const FR_FACEINPUT* face,
                           FR_FACEMODEL* out) {
    auto& f = Fake();
    const int n = static_cast<int>(f.extracts.size());
    f.calls.push_back("AFR_Extract");
    f.extracts.push_back({*image, *face, tk::GetFpuExceptionMask()});
    // The call is already recorded, so it uses up its number: with throwOnCall at 1 the next call
    // is number 2.
    if (n == f.throwOnCall) throw std::runtime_error("engine raised");
    const std::int32_t code = n < static_cast<int>(f.extractCodes.size()) ? f.extractCodes[n] : 0;
    if (code != 0) return code;
    // A size of zero or below gives an empty buffer and a null feature pointer, while lFeatureSize
    // still reports the scripted value, such as -1.
    f.featureBuf.assign(static_cast<std::size_t>(f.featureSize > 0 ? f.featureSize : 0), 0xAB);
    if (!f.featureBuf.empty()) f.featureBuf[0] = static_cast<std::uint8_t>(n);
    out->pbFeature = f.featureBuf.empty() ? nullptr : f.featureBuf.data();
    out->lFeatureSize = f.featureSize;
    return 0;
}

inline FACESDK_RESULT Match(FACESDK_HANDLE, const FR_FACEMODEL* a, const FR_FACEMODEL* b, float* score) {
    auto& f = Fake();
    f.calls.push_back("AFR_Match");
    f.matches.emplace_back(a, b);
    if (f.matchWrites) *score = f.matchScore;
    return f.matchCode;
}

inline TFaceVendorApi Api() {
    TFaceVendorApi a;
    a.FD_InitialFaceEngine = &AfdInit;
    a.FD_StillImageFaceDetection = &Detect;
    a.FD_UninitialFaceEngine = &AfdStop;
    a.FR_InitialEngine = &AfrInit;
    a.FR_ExtractFeature = &Extract;
    a.FR_FacePairMatching = &Match;
    a.FR_UninitialEngine = &AfrStop;
    a.FT_InitialFaceEngine = &AftInit;
    a.FT_UninitialFaceEngine = &AftStop;
    a.AE_InitAgeEngine = &AsaeInit;
    a.AE_AgeEstimation_StaticImage = &Age;
    a.AE_UninitAgeEngine = &AsaeStop;
    a.GE_InitGenderEngine = &AsgeInit;
    a.GE_GenderEstimation_StaticImage = &Gender;
    a.GE_UninitGenderEngine = &AsgeStop;
    return a;
}

}  // namespace fake
