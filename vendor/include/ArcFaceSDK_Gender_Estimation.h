/* libarcsoft_fsdk_gender_estimation: a gender code per face. */
#ifndef TAMBLET_FSDK_GENDER_ESTIMATION_H
#define TAMBLET_FSDK_GENDER_ESTIMATION_H

#include "ArcFaceSDK_Ammem.h"
#include "ArcFaceSDK_Asvloffscreen.h"
#include "ArcFaceSDK_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FSDK_GENDER_MALE     0
#define FSDK_GENDER_FEMALE   1
#define FSDK_GENDER_UNKNOWN -1 /* the net is unsure: P(male) strictly between 0.4 and 0.6 */

/* lFaceNumber codes, one per input face in input order; the array is the engine's. */
typedef struct ASGE_FSDK_GENDERRESULT {
    int32_t* pGenderResultArray;
    int32_t lFaceNumber;
} ASGE_FSDK_GENDERRESULT;

FSDK_API FSDK_RESULT ASGE_FSDK_InitGenderEngine(void* workBuf, int32_t workBufSize,
                                                FSDK_HANDLE* outEngine);
FSDK_API FSDK_RESULT ASGE_FSDK_GenderEstimation_StaticImage(FSDK_HANDLE engine,
                                                            const ASVL_OFFSCREEN* image,
                                                            const ESTIMATION_FACEINPUT* faces,
                                                            ASGE_FSDK_GENDERRESULT* outResult);
FSDK_API FSDK_RESULT ASGE_FSDK_UninitGenderEngine(FSDK_HANDLE engine);

#ifdef __cplusplus
}
#endif
#endif
