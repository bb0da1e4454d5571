// libfacesdk_face_tracking: started and stopped like detection; it loads the tiny face
// detector and offers nothing else (the system does not track).
// Start: the codes of FD_InitialFaceEngine; the model is the tiny detector's.
#include <memory>

#include "FaceSDK_Face_Tracking.h"
#include "engine/nets/TinyDetector.h"
#include "facelib/common/LibraryCommon.h"

namespace tv = tamblet::facelib;

namespace {

struct TrackingEngine {
    explicit TrackingEngine(const std::filesystem::path& models) : detector(models) {}
    tamblet::engine::TinyDetector detector;
};

}  // namespace

extern "C" {

FACESDK_API FACESDK_RESULT FT_InitialFaceEngine(void* workBuf, int32_t workBufSize, FACESDK_HANDLE* outEngine,
                                                int32_t orientPriority, int32_t scale, int32_t maxFaceNum) {
    return tv::GuardedMasked([&]() -> FACESDK_RESULT {
        if (const FACESDK_RESULT rc = tv::CheckWorkBuffer(workBuf, workBufSize); rc != FACESDK_OK) return rc;
        if (!outEngine) return FACESDK_E_INVALID_PARAM;
        if (orientPriority < FACESDK_OPF_0_ONLY || orientPriority > FACESDK_OPF_0_HIGHER_EXT || scale < 2 || scale > 32 || maxFaceNum < 1 ||
            maxFaceNum > 100)
            return FACESDK_E_INVALID_SETTING;
        *outEngine = std::make_unique<TrackingEngine>(tv::ModelDirectory()).release();
        return FACESDK_OK;
    });
}

FACESDK_API FACESDK_RESULT FT_UninitialFaceEngine(FACESDK_HANDLE engine) {
    if (!engine) return FACESDK_E_INVALID_PARAM;
    delete static_cast<TrackingEngine*>(engine);
    return FACESDK_OK;
}

}  // extern "C"
