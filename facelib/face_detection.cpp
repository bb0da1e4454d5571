// libfacesdk_face_detection: the engine's FaceDetector behind the C contract.
// Start: FACESDK_E_BUFFER_TOO_SMALL (null or small work buffer), FACESDK_E_INVALID_PARAM (null
// out-handle), FACESDK_E_INVALID_SETTING (priority 1..5, scale 2..32, faces 1..100),
// FACESDK_E_MODEL_MISSING / _CORRUPT (SSD or tiny model in models/ beside the library),
// FACESDK_E_NO_MEMORY; the handle is written only on success.
// Detection: FACESDK_E_INVALID_PARAM (null handle, picture or out-pointer), the picture's codes
// from CheckImage(); on success *outResult points at the handle's own record, valid until
// the next detection or the stop; on failure the previous record stays as it was.
#include <memory>
#include <vector>

#include "FaceSDK_Face_Detection.h"
#include "engine/detect/FaceDetector.h"
#include "facelib/common/LibraryCommon.h"

namespace tv = tamblet::facelib;
namespace te = tamblet::engine;

namespace {

struct DetectionEngine {
    DetectionEngine(const std::filesystem::path& models, const te::DetectorSettings& settings) : detector(models, settings) {}
    te::FaceDetector detector;
    std::vector<__tag_rect> rects;
    std::vector<int32_t> orients;
    FD_FACERES result{0, nullptr, nullptr};
};

int32_t codeOf(te::Orientation o) {
    switch (o) {
    case te::Orientation::Up:
        return FACESDK_FOC_0;
    case te::Orientation::Rot90:
        return FACESDK_FOC_90;
    case te::Orientation::Rot270:
        return FACESDK_FOC_270;
    case te::Orientation::Rot180:
        return FACESDK_FOC_180;
    }
    return FACESDK_FOC_0;
}

static_assert(FACESDK_OPF_0_ONLY == static_cast<int>(te::OrientationPriority::Only0) &&
              FACESDK_OPF_90_ONLY == static_cast<int>(te::OrientationPriority::Only90) &&
              FACESDK_OPF_270_ONLY == static_cast<int>(te::OrientationPriority::Only270) &&
              FACESDK_OPF_180_ONLY == static_cast<int>(te::OrientationPriority::Only180) &&
              FACESDK_OPF_0_HIGHER_EXT == static_cast<int>(te::OrientationPriority::AllUprightFirst));

}  // namespace

extern "C" {

FACESDK_API FACESDK_RESULT FD_InitialFaceEngine(void* workBuf, int32_t workBufSize, FACESDK_HANDLE* outEngine,
                                                int32_t orientPriority, int32_t scale, int32_t maxFaceNum) {
    return tv::GuardedMasked([&]() -> FACESDK_RESULT {
        if (const FACESDK_RESULT rc = tv::CheckWorkBuffer(workBuf, workBufSize); rc != FACESDK_OK) return rc;
        if (!outEngine) return FACESDK_E_INVALID_PARAM;
        if (orientPriority < FACESDK_OPF_0_ONLY || orientPriority > FACESDK_OPF_0_HIGHER_EXT || scale < 2 || scale > 32 || maxFaceNum < 1 ||
            maxFaceNum > 100)
            return FACESDK_E_INVALID_SETTING;
        const te::DetectorSettings settings{static_cast<te::OrientationPriority>(orientPriority), scale, maxFaceNum};
        *outEngine = std::make_unique<DetectionEngine>(tv::ModelDirectory(), settings).release();
        return FACESDK_OK;
    });
}

FACESDK_API FACESDK_RESULT FD_StillImageFaceDetection(FACESDK_HANDLE engine, const OFFSCREEN* image, FD_FACERES** outResult) {
    return tv::GuardedMasked([&]() -> FACESDK_RESULT {
        if (!engine || !outResult) return FACESDK_E_INVALID_PARAM;
        if (const FACESDK_RESULT rc = tv::CheckImage(image); rc != FACESDK_OK) return rc;
        auto* e = static_cast<DetectionEngine*>(engine);
        const auto faces = e->detector.detect(tv::ImageView(*image));
        std::vector<__tag_rect> rects;
        std::vector<int32_t> orients;
        rects.reserve(faces.size());
        orients.reserve(faces.size());
        for (const auto& f : faces) {
            rects.push_back({f.box.x, f.box.y, f.box.x + f.box.width, f.box.y + f.box.height});
            orients.push_back(codeOf(f.orientation));
        }
        e->rects = std::move(rects);
        e->orients = std::move(orients);
        e->result = {static_cast<int32_t>(e->rects.size()), e->rects.data(), e->orients.data()};
        *outResult = &e->result;
        return FACESDK_OK;
    });
}

FACESDK_API FACESDK_RESULT FD_UninitialFaceEngine(FACESDK_HANDLE engine) {
    if (!engine) return FACESDK_E_INVALID_PARAM;
    delete static_cast<DetectionEngine*>(engine);
    return FACESDK_OK;
}

}  // extern "C"
