/* libarcsoft_fsdk_face_tracking: started and stopped like detection; the system does not track. */
#ifndef TAMBLET_FSDK_FACE_TRACKING_H
#define TAMBLET_FSDK_FACE_TRACKING_H

#include "ArcFaceSDK_Face_Detection.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Arguments and results as AFD_FSDK_InitialFaceEngine; loads the tiny face detector. */
FSDK_API FSDK_RESULT AFT_FSDK_InitialFaceEngine(void* workBuf, int32_t workBufSize,
                                                FSDK_HANDLE* outEngine, int32_t orientPriority,
                                                int32_t scale, int32_t maxFaceNum);
FSDK_API FSDK_RESULT AFT_FSDK_UninitialFaceEngine(FSDK_HANDLE engine);

#ifdef __cplusplus
}
#endif
#endif
