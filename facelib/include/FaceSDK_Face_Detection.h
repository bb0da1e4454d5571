/* libfacesdk_face_detection: finds faces in a still picture. */
#ifndef TAMBLET_FACESDK_FACE_DETECTION_H
#define TAMBLET_FACESDK_FACE_DETECTION_H

#include "FaceSDK_Memory.h"
#include "FaceSDK_Offscreen.h"
#include "FaceSDK_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Orientation codes: how a face lies in the picture. A face with code FACESDK_FOC_90 is upright
   in a copy of the picture turned 90 degrees clockwise (its top points left in the picture);
   FACESDK_FOC_270 upright after 270 degrees clockwise (top points right); FACESDK_FOC_180 upside down. */
#define FACESDK_FOC_0   1
#define FACESDK_FOC_90  2
#define FACESDK_FOC_270 3
#define FACESDK_FOC_180 4

/* Orientation priorities for the start: look only for faces of one orientation, or for all,
   upright ones first, then those found only at 90, 270 and 180 degrees. */
#define FACESDK_OPF_0_ONLY    1
#define FACESDK_OPF_90_ONLY   2
#define FACESDK_OPF_270_ONLY  3
#define FACESDK_OPF_180_ONLY  4
#define FACESDK_OPF_0_HIGHER_EXT 5

/* The faces of one detection: nFace rectangles and orientation codes, largest face first.
   Owned by the engine, valid until its next call or its stop. */
typedef struct FD_FACERES {
    int32_t nFace;
    __tag_rect* rcFace;
    int32_t* lfaceOrient;
} FD_FACERES;

/* Starts a detection engine.
   workBuf/workBufSize: the caller's work buffer, at least FACESDK_MIN_WORK_BUFFER_SIZE bytes.
   orientPriority: one of FACESDK_OPF_*. scale: 2..32; the smallest face reported has a side of
   (longer picture side / scale). maxFaceNum: 1..100, the most faces one call reports (the most
   confident ones). On success *outEngine is set; on failure it is left untouched. */
FACESDK_API FACESDK_RESULT FD_InitialFaceEngine(void* workBuf, int32_t workBufSize,
                                                FACESDK_HANDLE* outEngine, int32_t orientPriority,
                                                int32_t scale, int32_t maxFaceNum);

/* Finds the faces of image (FACESDK_PAF_BGR24). *outResult points at the engine's own record. */
FACESDK_API FACESDK_RESULT FD_StillImageFaceDetection(FACESDK_HANDLE engine,
                                                      const OFFSCREEN* image,
                                                      FD_FACERES** outResult);

/* Stops the engine and frees what its start took (not the caller's work buffer). */
FACESDK_API FACESDK_RESULT FD_UninitialFaceEngine(FACESDK_HANDLE engine);

#ifdef __cplusplus
}
#endif
#endif
