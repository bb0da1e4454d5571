// libfacesdk_gender_estimation: a gender code per face: FACESDK_GENDER_MALE or
// FACESDK_GENDER_FEMALE when the net's P(male) lies clear of 0.5, FACESDK_GENDER_UNKNOWN within
// the band engine::genderOf justifies. Codes and
// ownership: FaceNetsCommon.h.
#include "FaceSDK_Gender_Estimation.h"
#include "facelib/FaceNetsCommon.h"

namespace tv = tamblet::facelib;

extern "C" {

// Nothing here is specific to gender: the shared start gets only the buffer, its size and the
// out-handle, and the choice of gender is made by the function that
// GE_GenderEstimation_StaticImage passes for each estimate.
FACESDK_API FACESDK_RESULT GE_InitGenderEngine(void* workBuf, int32_t workBufSize, FACESDK_HANDLE* outEngine) {
    return tv::StartEstimation(workBuf, workBufSize, outEngine);
}

FACESDK_API FACESDK_RESULT GE_GenderEstimation_StaticImage(FACESDK_HANDLE engine, const OFFSCREEN* image,
                                                            const ESTIMATION_FACEINPUT* faces,
                                                            GE_GENDERRESULT* outResult) {
    int32_t* array = nullptr;
    int32_t count = 0;
    // RunEstimation learns only whether outResult is non-null, never its type, so it must answer
    // false with an error code: the write below relies on that.
    const FACESDK_RESULT rc = tv::RunEstimation(
        engine, image, faces, outResult != nullptr,
        [](const tamblet::engine::AgeGender& e) {
            switch (tamblet::engine::genderOf(e.maleProbability)) {
            case tamblet::engine::Gender::Male: return int32_t(FACESDK_GENDER_MALE);
            case tamblet::engine::Gender::Female: return int32_t(FACESDK_GENDER_FEMALE);
            // Unknown leaves the switch for the return below, which also covers a value outside
            // the enum; a P(male) of 0.5 thus ends as -1.
            case tamblet::engine::Gender::Unknown: break;
            }
            return int32_t(FACESDK_GENDER_UNKNOWN);
        },
        &array, &count);
    // On failure the caller's record keeps its old contents.
    if (rc == FACESDK_OK) *outResult = {array, count};
    return rc;
}

FACESDK_API FACESDK_RESULT GE_UninitGenderEngine(FACESDK_HANDLE engine) { return tv::StopEstimation(engine); }

}  // extern "C"
