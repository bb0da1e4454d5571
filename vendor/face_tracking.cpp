// libarcsoft_fsdk_face_tracking: started and stopped like detection; it loads the tiny face
// detector and offers nothing else (the system does not track).
// Start: the codes of AFD_FSDK_InitialFaceEngine; the model is the tiny detector's.
#include <memory>

#include "ArcFaceSDK_Face_Tracking.h"
#include "engine/TinyDetector.h"
#include "vendor/common/LibraryCommon.h"

namespace tv = tamblet::vendor;

namespace {

struct TrackingEngine {
    explicit TrackingEngine(const std::filesystem::path& models) : detector(models) {}
    tamblet::engine::TinyDetector detector;
};

}  // namespace

extern "C" {

FSDK_API FSDK_RESULT AFT_FSDK_InitialFaceEngine(void* workBuf, int32_t workBufSize, FSDK_HANDLE* outEngine,
                                                int32_t orientPriority, int32_t scale, int32_t maxFaceNum) {
    return tv::GuardedMasked([&]() -> FSDK_RESULT {
        if (const FSDK_RESULT rc = tv::CheckWorkBuffer(workBuf, workBufSize); rc != FSDK_OK) return rc;
        if (!outEngine) return FSDK_E_INVALID_PARAM;
        if (orientPriority < FSDK_OPF_0_ONLY || orientPriority > FSDK_OPF_0_HIGHER_EXT || scale < 2 || scale > 32 || maxFaceNum < 1 ||
            maxFaceNum > 100)
            return FSDK_E_INVALID_SETTING;
        *outEngine = std::make_unique<TrackingEngine>(tv::ModelDirectory()).release();
        return FSDK_OK;
    });
}

FSDK_API FSDK_RESULT AFT_FSDK_UninitialFaceEngine(FSDK_HANDLE engine) {
    if (!engine) return FSDK_E_INVALID_PARAM;
    delete static_cast<TrackingEngine*>(engine);
    return FSDK_OK;
}

}  // extern "C"
