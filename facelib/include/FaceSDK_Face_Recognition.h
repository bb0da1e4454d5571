/* libfacesdk_face_recognition: a feature per face, and the similarity of two features. */
#ifndef TAMBLET_FACESDK_FACE_RECOGNITION_H
#define TAMBLET_FACESDK_FACE_RECOGNITION_H

#include "FaceSDK_Memory.h"
#include "FaceSDK_Offscreen.h"
#include "FaceSDK_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One face to describe: its rectangle and orientation code (FACESDK_FOC_*). */
typedef struct FR_FACEINPUT {
    __tag_rect rcFace;
    int32_t lOrient;
} FR_FACEINPUT;

/* A feature: lFeatureSize bytes at pbFeature (524 for this library's features): a 12-byte
   header, little-endian uint32 magic "TBFD", uint16 version 1, uint16 dimension 128, uint32
   framing code, then 128 float32 descriptor values. */
typedef struct FR_FACEMODEL {
    uint8_t* pbFeature;
    int32_t lFeatureSize;
} FR_FACEMODEL;

FACESDK_API FACESDK_RESULT FR_InitialEngine(void* workBuf, int32_t workBufSize,
                                            FACESDK_HANDLE* outEngine);

/* Extracts the feature of one face: landmarks on the rectangle (clipped to the picture, turned
   upright as lOrient says), the face framed by its eyes and mouth, a 128-value descriptor.
   On success outModel points at the engine's own bytes, valid until the engine's next call;
   on failure outModel is left as it was. Codes: FACESDK_E_INVALID_PARAM (null argument, unknown
   orientation code), FACESDK_E_UNSUPPORTED_FORMAT, FACESDK_E_INVALID_IMAGE, FACESDK_E_INVALID_REGION
   (zero area or wholly outside the picture), FACESDK_E_NO_FACE. */
FACESDK_API FACESDK_RESULT FR_ExtractFeature(FACESDK_HANDLE engine, const OFFSCREEN* image,
                                               const FR_FACEINPUT* face,
                                               FR_FACEMODEL* outModel);

/* Similarity of two features in [0, 1], falling with the distance of their descriptors;
   above 0.8 means the same person. *outScore is written only on success; a malformed block
   (size, header, non-finite value) or two features of different framing give
   FACESDK_E_INVALID_FEATURE. */
FACESDK_API FACESDK_RESULT FR_FacePairMatching(FACESDK_HANDLE engine,
                                               const FR_FACEMODEL* feature1,
                                               const FR_FACEMODEL* feature2,
                                               float* outScore);

FACESDK_API FACESDK_RESULT FR_UninitialEngine(FACESDK_HANDLE engine);

#ifdef __cplusplus
}
#endif
#endif
