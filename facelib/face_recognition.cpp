// libfacesdk_face_recognition: features of face regions and the similarity of two
// features; a thin C adapter over engine::FaceRecognizer, FeatureBlock and ScoreMap.
// Start: FACESDK_E_BUFFER_TOO_SMALL (null or small work buffer), FACESDK_E_INVALID_PARAM (null
// out-handle), FACESDK_E_MODEL_MISSING / _CORRUPT (landmark or descriptor model in models/ beside
// this library), FACESDK_E_NO_MEMORY; the handle is written only on success.
// The other codes are listed in FaceSDK_Face_Recognition.h.
#include <memory>
#include <vector>

#include "FaceSDK_Face_Recognition.h"
#include "engine/face/FaceRecognizer.h"
#include "engine/face/FeatureBlock.h"
#include "engine/face/ScoreMap.h"
#include "facelib/FaceNetsCommon.h"

namespace te = tamblet::engine;
namespace tv = tamblet::facelib;

namespace {

struct RecognitionEngine {
    explicit RecognitionEngine(const std::filesystem::path& models) : recognizer(models) {}
    te::FaceRecognizer recognizer;
    std::vector<std::uint8_t> feature;  // the last extracted feature: the engine's bytes
};

}  // namespace

extern "C" {

FACESDK_API FACESDK_RESULT FR_InitialEngine(void* workBuf, int32_t workBufSize, FACESDK_HANDLE* outEngine) {
    return tv::GuardedQuietFpu([&]() -> FACESDK_RESULT {
        if (const FACESDK_RESULT rc = tv::CheckWorkBuffer(workBuf, workBufSize); rc != FACESDK_OK) return rc;
        if (!outEngine) return FACESDK_E_INVALID_PARAM;
        *outEngine = std::make_unique<RecognitionEngine>(tv::ModelDirectory()).release();
        return FACESDK_OK;
    });
}

FACESDK_API FACESDK_RESULT FR_ExtractFeature(FACESDK_HANDLE handle, const OFFSCREEN* image,
                                               const FR_FACEINPUT* face, FR_FACEMODEL* outModel) {
    return tv::GuardedQuietFpu([&]() -> FACESDK_RESULT {
        if (!handle || !image || !face || !outModel) return FACESDK_E_INVALID_PARAM;
        if (const FACESDK_RESULT rc = tv::CheckImage(image); rc != FACESDK_OK) return rc;
        te::Orientation orientation;
        if (!tv::OrientationFromCode(face->lOrient, orientation)) return FACESDK_E_INVALID_PARAM;
        const cv::Mat bgr = tv::ImageView(*image);
        const te::FaceRegion region =
            te::makeRegion(face->rcFace.left, face->rcFace.top, face->rcFace.right, face->rcFace.bottom, orientation, bgr.size());
        auto* engine = static_cast<RecognitionEngine*>(handle);
        engine->feature = te::encodeFeature(engine->recognizer.extract(bgr, region));
        outModel->pbFeature = engine->feature.data();
        outModel->lFeatureSize = static_cast<int32_t>(engine->feature.size());
        return FACESDK_OK;
    });
}

FACESDK_API FACESDK_RESULT FR_FacePairMatching(FACESDK_HANDLE handle, const FR_FACEMODEL* feature1,
                                               const FR_FACEMODEL* feature2, float* outScore) {
    return tv::GuardedQuietFpu([&]() -> FACESDK_RESULT {
        if (!handle || !feature1 || !feature2 || !outScore) return FACESDK_E_INVALID_PARAM;
        const auto a = te::decodeFeature(feature1->pbFeature, feature1->lFeatureSize);
        const auto b = te::decodeFeature(feature2->pbFeature, feature2->lFeatureSize);
        if (!a || !b || a->alignment != b->alignment) return FACESDK_E_INVALID_FEATURE;
        *outScore = te::ScoreMap::of(a->alignment).score(te::descriptorDistance(a->descriptor, b->descriptor));
        return FACESDK_OK;
    });
}

FACESDK_API FACESDK_RESULT FR_UninitialEngine(FACESDK_HANDLE handle) {
    if (!handle) return FACESDK_E_INVALID_PARAM;
    delete static_cast<RecognitionEngine*>(handle);
    return FACESDK_OK;
}

}  // extern "C"
