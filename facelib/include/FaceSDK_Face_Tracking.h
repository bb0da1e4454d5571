/* libfacesdk_face_tracking: started and stopped like detection; the system does not track. */
#ifndef TAMBLET_FACESDK_FACE_TRACKING_H
#define TAMBLET_FACESDK_FACE_TRACKING_H

#include "FaceSDK_Face_Detection.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Arguments and results as FD_InitialFaceEngine; loads the tiny face detector. */
FACESDK_API FACESDK_RESULT FT_InitialFaceEngine(void* workBuf, int32_t workBufSize,
                                                FACESDK_HANDLE* outEngine, int32_t orientPriority,
                                                int32_t scale, int32_t maxFaceNum);
FACESDK_API FACESDK_RESULT FT_UninitialFaceEngine(FACESDK_HANDLE engine);

#ifdef __cplusplus
}
#endif
#endif
