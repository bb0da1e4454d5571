// libarcsoft_fsdk_face_recognition: features of face regions and the similarity of two
// features; a thin C adapter over engine::FaceRecognizer, FeatureBlock and ScoreMap.
// Start: FSDK_E_BUFFER_TOO_SMALL (null or small work buffer), FSDK_E_INVALID_PARAM (null
// out-handle), FSDK_E_MODEL_MISSING / _CORRUPT (landmark or descriptor model in models/ beside
// this library), FSDK_E_NO_MEMORY; the handle is written only on success.
// The other codes are listed in ArcFaceSDK_Face_Recognition.h.
#include <memory>
#include <vector>

#include "ArcFaceSDK_Face_Recognition.h"
#include "engine/FaceRecognizer.h"
#include "engine/FeatureBlock.h"
#include "engine/ScoreMap.h"
#include "vendor/FaceNetsCommon.h"

namespace te = tamblet::engine;
namespace tv = tamblet::vendor;

namespace {

struct RecognitionEngine {
    explicit RecognitionEngine(const std::filesystem::path& models) : recognizer(models) {}
    te::FaceRecognizer recognizer;
    std::vector<std::uint8_t> feature;  // the last extracted feature: the engine's bytes
};

}  // namespace

extern "C" {

FSDK_API FSDK_RESULT AFR_FSDK_InitialEngine(void* workBuf, int32_t workBufSize, FSDK_HANDLE* outEngine) {
    return tv::GuardedQuietFpu([&]() -> FSDK_RESULT {
        if (const FSDK_RESULT rc = tv::CheckWorkBuffer(workBuf, workBufSize); rc != FSDK_OK) return rc;
        if (!outEngine) return FSDK_E_INVALID_PARAM;
        *outEngine = std::make_unique<RecognitionEngine>(tv::ModelDirectory()).release();
        return FSDK_OK;
    });
}

FSDK_API FSDK_RESULT AFR_FSDK_ExtractFRFeature(FSDK_HANDLE handle, const ASVL_OFFSCREEN* image,
                                               const AFR_FSDK_FACEINPUT* face, AFR_FSDK_FACEMODEL* outModel) {
    return tv::GuardedQuietFpu([&]() -> FSDK_RESULT {
        if (!handle || !image || !face || !outModel) return FSDK_E_INVALID_PARAM;
        if (const FSDK_RESULT rc = tv::CheckImage(image); rc != FSDK_OK) return rc;
        te::Orientation orientation;
        if (!tv::OrientationFromCode(face->lOrient, orientation)) return FSDK_E_INVALID_PARAM;
        const cv::Mat bgr = tv::ImageView(*image);
        const te::FaceRegion region =
            te::makeRegion(face->rcFace.left, face->rcFace.top, face->rcFace.right, face->rcFace.bottom, orientation, bgr.size());
        auto* engine = static_cast<RecognitionEngine*>(handle);
        engine->feature = te::encodeFeature(engine->recognizer.extract(bgr, region));
        outModel->pbFeature = engine->feature.data();
        outModel->lFeatureSize = static_cast<int32_t>(engine->feature.size());
        return FSDK_OK;
    });
}

FSDK_API FSDK_RESULT AFR_FSDK_FacePairMatching(FSDK_HANDLE handle, const AFR_FSDK_FACEMODEL* feature1,
                                               const AFR_FSDK_FACEMODEL* feature2, float* outScore) {
    return tv::GuardedQuietFpu([&]() -> FSDK_RESULT {
        if (!handle || !feature1 || !feature2 || !outScore) return FSDK_E_INVALID_PARAM;
        const auto a = te::decodeFeature(feature1->pbFeature, feature1->lFeatureSize);
        const auto b = te::decodeFeature(feature2->pbFeature, feature2->lFeatureSize);
        if (!a || !b || a->alignment != b->alignment) return FSDK_E_INVALID_FEATURE;
        *outScore = te::ScoreMap::of(a->alignment).score(te::descriptorDistance(a->descriptor, b->descriptor));
        return FSDK_OK;
    });
}

FSDK_API FSDK_RESULT AFR_FSDK_UninitialEngine(FSDK_HANDLE handle) {
    if (!handle) return FSDK_E_INVALID_PARAM;
    delete static_cast<RecognitionEngine*>(handle);
    return FSDK_OK;
}

}  // extern "C"
