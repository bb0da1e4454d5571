// libarcsoft_fsdk_age_estimation: an age in whole years per face (rounded, never below 0).
// Codes and ownership: FaceNetsCommon.h.
#include "ArcFaceSDK_Age_Estimation.h"
#include "vendor/FaceNetsCommon.h"

namespace tv = tamblet::vendor;

extern "C" {

FSDK_API FSDK_RESULT ASAE_FSDK_InitAgeEngine(void* workBuf, int32_t workBufSize, FSDK_HANDLE* outEngine) {
    return tv::StartEstimation(workBuf, workBufSize, outEngine);
}

// Needs the handle from ASAE_FSDK_InitAgeEngine. RunEstimation fills the locals, and the lambda
// turns each estimate into one array element.
FSDK_API FSDK_RESULT ASAE_FSDK_AgeEstimation_StaticImage(FSDK_HANDLE engine, const ASVL_OFFSCREEN* image,
                                                         const ESTIMATION_FACEINPUT* faces,
                                                         ASAE_FSDK_AGERESULT* outResult) {
    int32_t* array = nullptr;
    int32_t count = 0;
    const FSDK_RESULT rc = tv::RunEstimation(
        engine, image, faces, outResult != nullptr,
        [](const tamblet::engine::AgeGender& e) { return int32_t(tamblet::engine::ageYears(e.age)); }, &array, &count);
    // Copied only on success, so a failed call leaves the caller's record as it was. The write
    // relies on RunEstimation not returning FSDK_OK when it was told that outResult is null.
    if (rc == FSDK_OK) *outResult = {array, count};
    return rc;
}

FSDK_API FSDK_RESULT ASAE_FSDK_UninitAgeEngine(FSDK_HANDLE engine) { return tv::StopEstimation(engine); }

}  // extern "C"
