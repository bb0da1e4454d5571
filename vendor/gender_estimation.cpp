// libarcsoft_fsdk_gender_estimation: a gender code per face: FSDK_GENDER_MALE when the net
// gives P(male) >= 0.6, FSDK_GENDER_FEMALE when <= 0.4, FSDK_GENDER_UNKNOWN in between (the
// band is justified at engine::genderOf). Codes and ownership: FaceNetsCommon.h.
#include "ArcFaceSDK_Gender_Estimation.h"
#include "vendor/FaceNetsCommon.h"

namespace tv = tamblet::vendor;

extern "C" {

FSDK_API FSDK_RESULT ASGE_FSDK_InitGenderEngine(void* workBuf, int32_t workBufSize, FSDK_HANDLE* outEngine) {
    return tv::StartEstimation(workBuf, workBufSize, outEngine);
}

// Same path as the age library, through RunEstimation; only the lambda that turns an estimate into
// a code differs.
FSDK_API FSDK_RESULT ASGE_FSDK_GenderEstimation_StaticImage(FSDK_HANDLE engine, const ASVL_OFFSCREEN* image,
                                                            const ESTIMATION_FACEINPUT* faces,
                                                            ASGE_FSDK_GENDERRESULT* outResult) {
    int32_t* array = nullptr;
    int32_t count = 0;
    const FSDK_RESULT rc = tv::RunEstimation(
        engine, image, faces, outResult != nullptr,
        [](const tamblet::engine::AgeGender& e) {
            // P(male) 0.7 gives FSDK_GENDER_MALE (0), 0.5 leaves the switch and gives
            // FSDK_GENDER_UNKNOWN (-1). Every return casts to int32_t, so the lambda has a single
            // deduced return type.
            switch (tamblet::engine::genderOf(e.maleProbability)) {
            case tamblet::engine::Gender::Male: return int32_t(FSDK_GENDER_MALE);
            case tamblet::engine::Gender::Female: return int32_t(FSDK_GENDER_FEMALE);
            case tamblet::engine::Gender::Unknown: break;
            }
            return int32_t(FSDK_GENDER_UNKNOWN);
        },
        &array, &count);
    // The caller's record changes only on success and receives the pointer, not a copy of the
    // codes; they must be read while the engine still keeps them.
    if (rc == FSDK_OK) *outResult = {array, count};
    return rc;
}

FSDK_API FSDK_RESULT ASGE_FSDK_UninitGenderEngine(FSDK_HANDLE engine) { return tv::StopEstimation(engine); }

}  // extern "C"
