/* libfacesdk_gender_estimation: a gender code per face. */
#ifndef TAMBLET_FACESDK_GENDER_ESTIMATION_H
#define TAMBLET_FACESDK_GENDER_ESTIMATION_H

#include "FaceSDK_Memory.h"
#include "FaceSDK_Offscreen.h"
#include "FaceSDK_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FACESDK_GENDER_MALE     0
#define FACESDK_GENDER_FEMALE   1
#define FACESDK_GENDER_UNKNOWN -1 /* the net is unsure: P(male) strictly between 0.4 and 0.6 */

/* lFaceNumber codes, one per input face in input order; the array is the engine's. */
typedef struct GE_GENDERRESULT {
    int32_t* pGenderResultArray;
    int32_t lFaceNumber;
} GE_GENDERRESULT;

FACESDK_API FACESDK_RESULT GE_InitGenderEngine(void* workBuf, int32_t workBufSize,
                                                FACESDK_HANDLE* outEngine);
FACESDK_API FACESDK_RESULT GE_GenderEstimation_StaticImage(FACESDK_HANDLE engine,
                                                            const OFFSCREEN* image,
                                                            const ESTIMATION_FACEINPUT* faces,
                                                            GE_GENDERRESULT* outResult);
FACESDK_API FACESDK_RESULT GE_UninitGenderEngine(FACESDK_HANDLE engine);

#ifdef __cplusplus
}
#endif
#endif
