// libfacesdk_age_estimation: an age in whole years per face (rounded, never below 0).
// Codes and ownership: FaceNetsCommon.h.
#include "FaceSDK_Age_Estimation.h"
#include "facelib/FaceNetsCommon.h"

namespace tv = tamblet::facelib;

extern "C" {

FACESDK_API FACESDK_RESULT AE_InitAgeEngine(void* workBuf, int32_t workBufSize, FACESDK_HANDLE* outEngine) {
    return tv::StartEstimation(workBuf, workBufSize, outEngine);
}

// A null outResult is passed on as a flag, so RunEstimation() rejects it before any work and it is
// never dereferenced here.
FACESDK_API FACESDK_RESULT AE_AgeEstimation_StaticImage(FACESDK_HANDLE engine, const OFFSCREEN* image,
                                                         const ESTIMATION_FACEINPUT* faces,
                                                         AE_AGERESULT* outResult) {
    int32_t* array = nullptr;
    int32_t count = 0;
    const FACESDK_RESULT rc = tv::RunEstimation(
        engine, image, faces, outResult != nullptr,
        [](const tamblet::engine::AgeGender& e) { return int32_t(tamblet::engine::ageYears(e.age)); }, &array, &count);
    // Written only on success, so a failed call leaves the caller's earlier result as it was. The
    // array is borrowed from the engine, not copied.
    if (rc == FACESDK_OK) *outResult = {array, count};
    return rc;
}

// Deleting the engine also frees the array that earlier results point to.
FACESDK_API FACESDK_RESULT AE_UninitAgeEngine(FACESDK_HANDLE engine) { return tv::StopEstimation(engine); }

}  // extern "C"
