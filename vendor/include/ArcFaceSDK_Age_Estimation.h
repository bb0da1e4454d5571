/* libarcsoft_fsdk_age_estimation: an age in whole years per face (rounded, never below 0). */
#ifndef TAMBLET_FSDK_AGE_ESTIMATION_H
#define TAMBLET_FSDK_AGE_ESTIMATION_H

#include "ArcFaceSDK_Ammem.h"
#include "ArcFaceSDK_Asvloffscreen.h"
#include "ArcFaceSDK_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* lFaceNumber ages, one per input face in input order; the array is the engine's. */
typedef struct ASAE_FSDK_AGERESULT {
    int32_t* pAgeResultArray;
    int32_t lFaceNumber;
} ASAE_FSDK_AGERESULT;

FSDK_API FSDK_RESULT ASAE_FSDK_InitAgeEngine(void* workBuf, int32_t workBufSize,
                                             FSDK_HANDLE* outEngine);
FSDK_API FSDK_RESULT ASAE_FSDK_AgeEstimation_StaticImage(FSDK_HANDLE engine,
                                                         const ASVL_OFFSCREEN* image,
                                                         const ESTIMATION_FACEINPUT* faces,
                                                         ASAE_FSDK_AGERESULT* outResult);
FSDK_API FSDK_RESULT ASAE_FSDK_UninitAgeEngine(FSDK_HANDLE engine);

#ifdef __cplusplus
}
#endif
#endif
