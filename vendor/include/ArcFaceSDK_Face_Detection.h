/* libarcsoft_fsdk_face_detection: finds faces in a still picture. */
#ifndef TAMBLET_FSDK_FACE_DETECTION_H
#define TAMBLET_FSDK_FACE_DETECTION_H

#include "ArcFaceSDK_Ammem.h"
#include "ArcFaceSDK_Asvloffscreen.h"
#include "ArcFaceSDK_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Orientation codes: how a face lies in the picture. A face with code FSDK_FOC_90 is upright
   in a copy of the picture turned 90 degrees clockwise (its top points left in the picture);
   FSDK_FOC_270 upright after 270 degrees clockwise (top points right); FSDK_FOC_180 upside down. */
#define FSDK_FOC_0   1
#define FSDK_FOC_90  2
#define FSDK_FOC_270 3
#define FSDK_FOC_180 4

/* Orientation priorities for the start: look only for faces of one orientation, or for all,
   upright ones first, then those found only at 90, 270 and 180 degrees. */
#define FSDK_OPF_0_ONLY    1
#define FSDK_OPF_90_ONLY   2
#define FSDK_OPF_270_ONLY  3
#define FSDK_OPF_180_ONLY  4
#define FSDK_OPF_0_HIGHER_EXT 5

/* The faces of one detection: nFace rectangles and orientation codes, largest face first.
   Owned by the engine, valid until its next call or its stop. */
typedef struct AFD_FSDK_FACERES {
    int32_t nFace;
    __tag_rect* rcFace;
    int32_t* lfaceOrient;
} AFD_FSDK_FACERES;

/* Starts a detection engine.
   workBuf/workBufSize: the caller's work buffer, at least FSDK_MIN_WORK_BUFFER_SIZE bytes.
   orientPriority: one of FSDK_OPF_*. scale: 2..32; the smallest face reported has a side of
   (longer picture side / scale). maxFaceNum: 1..100, the most faces one call reports (the most
   confident ones). On success *outEngine is set; on failure it is left untouched. */
FSDK_API FSDK_RESULT AFD_FSDK_InitialFaceEngine(void* workBuf, int32_t workBufSize,
                                                FSDK_HANDLE* outEngine, int32_t orientPriority,
                                                int32_t scale, int32_t maxFaceNum);

/* Finds the faces of image (FSDK_PAF_BGR24). *outResult points at the engine's own record. */
FSDK_API FSDK_RESULT AFD_FSDK_StillImageFaceDetection(FSDK_HANDLE engine,
                                                      const ASVL_OFFSCREEN* image,
                                                      AFD_FSDK_FACERES** outResult);

/* Stops the engine and frees what its start took (not the caller's work buffer). */
FSDK_API FSDK_RESULT AFD_FSDK_UninitialFaceEngine(FSDK_HANDLE engine);

#ifdef __cplusplus
}
#endif
#endif
