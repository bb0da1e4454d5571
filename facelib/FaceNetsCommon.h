#pragma once
// What the recognition, age and gender libraries share beyond LibraryCommon: orientation codes,
// a floating-point environment of their own for the engine's work, and the common body of the
// age and gender libraries. Header-only: each library includes it once.
//
// Estimation (age and gender):
// - start: FACESDK_E_BUFFER_TOO_SMALL (null or small work buffer), FACESDK_E_INVALID_PARAM (null
//   out-handle), FACESDK_E_MODEL_MISSING / _CORRUPT (landmark or age/gender model in models/
//   beside the library), FACESDK_E_NO_MEMORY; the handle is written only on success;
// - estimate: FACESDK_E_INVALID_PARAM (null handle, picture, face input or result; an unknown
//   orientation code), FACESDK_E_INVALID_COUNT (count <= 0, null rectangle or orientation array),
//   FACESDK_E_UNSUPPORTED_FORMAT / FACESDK_E_INVALID_IMAGE (picture), FACESDK_E_INVALID_REGION (a
//   rectangle of zero area or wholly outside the picture; partly outside is clipped),
//   FACESDK_E_NO_FACE (no usable landmarks). On success one value per face in input order, in an
//   array the engine owns until its next call or stop; on failure the result is left alone.
#include <cfenv>
#include <memory>
#include <vector>

#include "FaceSDK_CommonDef.h"
#include "FaceSDK_Face_Detection.h"
#include "engine/face/FaceEstimator.h"
#include "facelib/common/LibraryCommon.h"

namespace tamblet::facelib {

// FACESDK_FOC_* -> the engine's orientation; false for any other code.
inline bool OrientationFromCode(std::int32_t code, engine::Orientation& out) {
    switch (code) {
    case FACESDK_FOC_0: out = engine::Orientation::Up; return true;
    case FACESDK_FOC_90: out = engine::Orientation::Rot90; return true;
    case FACESDK_FOC_270: out = engine::Orientation::Rot270; return true;
    case FACESDK_FOC_180: out = engine::Orientation::Rot180; return true;
    default: return false;
    }
}

// Guarded() with every floating-point exception masked while the engine works, the caller's
// environment (mask and flags) restored after. The program calls us with invalid-operation,
// zero-divide and overflow traps on; network arithmetic must not turn into SIGFPE there.
template <class Body>
FACESDK_RESULT GuardedQuietFpu(Body&& body) noexcept {
    std::fenv_t saved;
    std::feholdexcept(&saved);
    const FACESDK_RESULT rc = Guarded(std::forward<Body>(body));
    std::fesetenv(&saved);
    return rc;
}

struct EstimationEngine {
    explicit EstimationEngine(const std::filesystem::path& models) : estimator(models) {}
    engine::FaceEstimator estimator;
    std::vector<std::int32_t> values;  // the last call's decisions: the engine's array
};

inline FACESDK_RESULT StartEstimation(void* workBuf, std::int32_t workBufSize, FACESDK_HANDLE* outEngine) {
    return GuardedQuietFpu([&]() -> FACESDK_RESULT {
        if (const FACESDK_RESULT rc = CheckWorkBuffer(workBuf, workBufSize); rc != FACESDK_OK) return rc;
        if (!outEngine) return FACESDK_E_INVALID_PARAM;
        *outEngine = std::make_unique<EstimationEngine>(ModelDirectory()).release();
        return FACESDK_OK;
    });
}

// decide(const engine::AgeGender&) -> int32_t. On success *values / *count describe the
// engine's array.
template <class Decide>
FACESDK_RESULT RunEstimation(FACESDK_HANDLE handle, const OFFSCREEN* image, const ESTIMATION_FACEINPUT* faces,
                          bool haveResult, Decide decide, std::int32_t** values, std::int32_t* count) {
    return GuardedQuietFpu([&]() -> FACESDK_RESULT {
        if (!handle || !image || !faces || !haveResult) return FACESDK_E_INVALID_PARAM;
        if (faces->lFaceCount <= 0 || !faces->pFaceRects || !faces->pFaceOrients) return FACESDK_E_INVALID_COUNT;
        if (const FACESDK_RESULT rc = CheckImage(image); rc != FACESDK_OK) return rc;
        const cv::Mat bgr = ImageView(*image);
        std::vector<engine::FaceRegion> regions;
        regions.reserve(static_cast<std::size_t>(faces->lFaceCount));
        for (std::int32_t i = 0; i < faces->lFaceCount; ++i) {
            engine::Orientation orientation;
            if (!OrientationFromCode(faces->pFaceOrients[i], orientation)) return FACESDK_E_INVALID_PARAM;
            const __tag_rect& r = faces->pFaceRects[i];
            regions.push_back(engine::makeRegion(r.left, r.top, r.right, r.bottom, orientation, bgr.size()));
        }
        auto* engine = static_cast<EstimationEngine*>(handle);
        const auto estimates = engine->estimator.estimate(bgr, regions);
        std::vector<std::int32_t> decided;
        decided.reserve(estimates.size());
        for (const auto& e : estimates) decided.push_back(decide(e));
        engine->values = std::move(decided);
        *values = engine->values.data();
        *count = static_cast<std::int32_t>(engine->values.size());
        return FACESDK_OK;
    });
}

inline FACESDK_RESULT StopEstimation(FACESDK_HANDLE handle) {
    if (!handle) return FACESDK_E_INVALID_PARAM;
    delete static_cast<EstimationEngine*>(handle);
    return FACESDK_OK;
}

}  // namespace tamblet::facelib
