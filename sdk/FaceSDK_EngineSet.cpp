// The engine set's life: construction, destruction, start and stop of the five engines.
#include "FaceSDK.h"

#include "toolkit/TrackedHeap.h"

namespace {
// Starts and stops the five engines through one shared path. The public methods name an engine
// kind, Slot turns it into the addresses of that engine's handle and buffer, and InitialEngine and
// UnInitialEngine work through those addresses, while VendorStart and VendorStop pick the library
// call. A non-null handle marks an engine as present, and its buffer must stay allocated as long
// as it runs. Settings are read only at a start, so the constructor stores the defaults before its
// first one.
constexpr std::int32_t kDefaultScale = 16;
constexpr std::int32_t kDefaultMaxFace = 100;  // the most the detector takes: every face of a group photo
// Detection, recognition and tracking each get a buffer of this size, and age and gender each get
// one of the size below: 3 * 40 + 2 * 30 = 180 MiB when all five run.
constexpr std::int64_t kDefaultWorkBufferSize = 0x2800000;        // 40 MiB
constexpr std::int64_t kDefaultEstimationBufferSize = 0x1E00000;  // 30 MiB
constexpr std::uint8_t kDefaultOrientPriority = FACESDK_OPF_0_HIGHER_EXT;
}  // namespace

// The function table is copied into the object, so the caller's table need not outlive it.
TFaceSDK::TFaceSDK(const TFaceVendorApi& AApi) : FApi(AApi) {
    FScale = kDefaultScale;
    FMaxFace = kDefaultMaxFace;
    FWorkKBufferSize = kDefaultWorkBufferSize;
    FEstimationBufferSize = kDefaultEstimationBufferSize;
    FOrientPriority = kDefaultOrientPriority;
    // The destructor does not run when the constructor throws: undo the starts here.
    try {
        // The returned codes are dropped on purpose: an engine that refuses to start does not keep
        // the others from starting. Only an exception ends the sequence.
        InitialFaceDetectionEngine(false);
        InitialFaceRecognitionEngine(false);
        InitialFaceTrackingEngine(false);
        InitialFaceAgeEngine(false);
        InitialFaceGenderEngine(false);
    } catch (...) {
        StopAllAndRelease();
        throw;
    }
}

TFaceSDK::~TFaceSDK() { StopAllAndRelease(); }

// Runs from the destructor and from the constructor's handler, so no exception may leave it; each
// stop and each free has its own catch, and one failure does not skip the rest.
void TFaceSDK::StopAllAndRelease() noexcept {
    // Stop order differs from start order on purpose: tracking goes before recognition.
    for (TEngineKind kind : {TEngineKind::Detection, TEngineKind::Tracking, TEngineKind::Recognition,
                             TEngineKind::Age, TEngineKind::Gender}) {
        try {
            UnInitialEngine(kind);
        } catch (...) {
            // A stop that raises counts as a failed stop; the buffer goes below anyway.
        }
    }
    // UnInitialEngine keeps the buffer of an engine whose stop failed, so this second pass
    // releases what is left. It goes through the members' addresses in order to null them.
    for (std::uint8_t** buffer : {&FpFaceDetectionBuf, &FpFaceTrackingBuf, &FpFaceRecognitionBuf,
                                  &FpFaceAgeBuf, &FpFaceGenderBuf}) {
        try {
            tk::HeapFree(*buffer);
        } catch (...) {
        }
        *buffer = nullptr;
    }
}

TFaceSDK::TEngineSlot TFaceSDK::Slot(TEngineKind AKind) {
    switch (AKind) {
        case TEngineKind::Detection: return {&FFaceDetectionEngine, &FpFaceDetectionBuf, false};
        case TEngineKind::Recognition: return {&FFaceRecognitionEngine, &FpFaceRecognitionBuf, false};
        case TEngineKind::Tracking: return {&FFaceTrackingEngine, &FpFaceTrackingBuf, false};
        case TEngineKind::Age: return {&FFaceAgeEngine, &FpFaceAgeBuf, true};
        // Gender leaves the switch and is served by the final return, so every path returns a
        // value.
        case TEngineKind::Gender: break;
    }
    return {&FFaceGenderEngine, &FpFaceGenderBuf, true};
}

// Only detection and tracking receive the orientation, scale and face limit; a change to these
// settings has no effect on the other three engines.
std::int32_t TFaceSDK::VendorStart(TEngineKind AKind, std::uint8_t* ABuffer, std::int32_t ASize,
                                      void** AHandle) {
    const std::int32_t orient = FOrientPriority;  // the byte widened with zeros
    switch (AKind) {
        case TEngineKind::Detection:
            return FApi.FD_InitialFaceEngine(ABuffer, ASize, AHandle, orient, FScale, FMaxFace);
        case TEngineKind::Recognition: return FApi.FR_InitialEngine(ABuffer, ASize, AHandle);
        case TEngineKind::Tracking:
            return FApi.FT_InitialFaceEngine(ABuffer, ASize, AHandle, orient, FScale, FMaxFace);
        case TEngineKind::Age: return FApi.AE_InitAgeEngine(ABuffer, ASize, AHandle);
        case TEngineKind::Gender: break;
    }
    return FApi.GE_InitGenderEngine(ABuffer, ASize, AHandle);
}

std::int32_t TFaceSDK::VendorStop(TEngineKind AKind, void* AHandle) {
    switch (AKind) {
        case TEngineKind::Detection: return FApi.FD_UninitialFaceEngine(AHandle);
        case TEngineKind::Recognition: return FApi.FR_UninitialEngine(AHandle);
        case TEngineKind::Tracking: return FApi.FT_UninitialFaceEngine(AHandle);
        case TEngineKind::Age: return FApi.AE_UninitAgeEngine(AHandle);
        case TEngineKind::Gender: break;
    }
    return FApi.GE_UninitGenderEngine(AHandle);
}

std::int32_t TFaceSDK::InitialEngine(TEngineKind AKind, bool Deinitial) {
    const TEngineSlot slot = Slot(AKind);
    if (*slot.Handle) {
        // Changed settings are not applied here; the caller must pass true for Deinitial to have
        // them take effect.
        if (!Deinitial) return 0;
        const std::int32_t stopped = UnInitialEngine(AKind);
        // The old engine still owns its handle and buffer after a failed stop. Going on would
        // overwrite both pointers and lose them.
        if (stopped != 0) return stopped;
    }
    // Sizes are 32-bit byte counts; a count of zero or less gets no buffer, which the vendor
    // refuses like any buffer that is too small.
    const auto size = static_cast<std::int32_t>(slot.Estimation ? FEstimationBufferSize : FWorkKBufferSize);
    // An absent engine holds no buffer (a stop frees it together with clearing the handle).
    std::uint8_t* buffer =
        size > 0 ? static_cast<std::uint8_t*>(tk::HeapAlloc(static_cast<std::size_t>(size))) : nullptr;
    *slot.Buffer = buffer;
    std::int32_t code;
    try {
        code = VendorStart(AKind, buffer, size, slot.Handle);
    } catch (...) {
        // The slot already points to the new buffer, so it is freed and cleared before the
        // exception goes on to the caller.
        tk::HeapFree(*slot.Buffer);
        *slot.Buffer = nullptr;
        throw;
    }
    if (code != 0) {
        tk::HeapFree(*slot.Buffer);
        *slot.Buffer = nullptr;
    }
    return code;
}

std::int32_t TFaceSDK::UnInitialEngine(TEngineKind AKind) {
    const TEngineSlot slot = Slot(AKind);
    std::int32_t result = 0;
    if (*slot.Handle) {
        result = VendorStop(AKind, *slot.Handle);
        // The handle is cleared only on success, so a failed stop can be tried again later.
        if (result == 0) *slot.Handle = nullptr;
    }
    // Tests the handle rather than the result: a buffer is released only when no engine can still
    // be using it.
    if (!*slot.Handle && *slot.Buffer) {
        tk::HeapFree(*slot.Buffer);
        *slot.Buffer = nullptr;
    }
    return result;
}

std::int32_t TFaceSDK::InitialFaceDetectionEngine(bool Deinitial) { return InitialEngine(TEngineKind::Detection, Deinitial); }
std::int32_t TFaceSDK::InitialFaceRecognitionEngine(bool Deinitial) { return InitialEngine(TEngineKind::Recognition, Deinitial); }
std::int32_t TFaceSDK::InitialFaceTrackingEngine(bool Deinitial) { return InitialEngine(TEngineKind::Tracking, Deinitial); }
std::int32_t TFaceSDK::InitialFaceAgeEngine(bool Deinitial) { return InitialEngine(TEngineKind::Age, Deinitial); }
std::int32_t TFaceSDK::InitialFaceGenderEngine(bool Deinitial) { return InitialEngine(TEngineKind::Gender, Deinitial); }

std::int32_t TFaceSDK::UnInitialFaceDetectionEngine() { return UnInitialEngine(TEngineKind::Detection); }
std::int32_t TFaceSDK::UnInitialFaceRecognitionEngine() { return UnInitialEngine(TEngineKind::Recognition); }
std::int32_t TFaceSDK::UnInitialFaceTrackingEngine() { return UnInitialEngine(TEngineKind::Tracking); }
std::int32_t TFaceSDK::UnInitialFaceAgeEngine() { return UnInitialEngine(TEngineKind::Age); }
std::int32_t TFaceSDK::UnInitialFaceGenderEngine() { return UnInitialEngine(TEngineKind::Gender); }
