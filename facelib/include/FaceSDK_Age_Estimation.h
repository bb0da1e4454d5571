/* libfacesdk_age_estimation: an age in whole years per face (rounded, never below 0). */
#ifndef TAMBLET_FACESDK_AGE_ESTIMATION_H
#define TAMBLET_FACESDK_AGE_ESTIMATION_H

#include "FaceSDK_Memory.h"
#include "FaceSDK_Offscreen.h"
#include "FaceSDK_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* lFaceNumber ages, one per input face in input order; the array is the engine's. */
typedef struct AE_AGERESULT {
    int32_t* pAgeResultArray;
    int32_t lFaceNumber;
} AE_AGERESULT;

FACESDK_API FACESDK_RESULT AE_InitAgeEngine(void* workBuf, int32_t workBufSize,
                                             FACESDK_HANDLE* outEngine);
FACESDK_API FACESDK_RESULT AE_AgeEstimation_StaticImage(FACESDK_HANDLE engine,
                                                         const OFFSCREEN* image,
                                                         const ESTIMATION_FACEINPUT* faces,
                                                         AE_AGERESULT* outResult);
FACESDK_API FACESDK_RESULT AE_UninitAgeEngine(FACESDK_HANDLE engine);

#ifdef __cplusplus
}
#endif
#endif
