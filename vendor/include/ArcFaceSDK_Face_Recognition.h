/* libarcsoft_fsdk_face_recognition: a feature per face, and the similarity of two features. */
#ifndef TAMBLET_FSDK_FACE_RECOGNITION_H
#define TAMBLET_FSDK_FACE_RECOGNITION_H

#include "ArcFaceSDK_Ammem.h"
#include "ArcFaceSDK_Asvloffscreen.h"
#include "ArcFaceSDK_Error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One face to describe: its rectangle and orientation code (FSDK_FOC_*). */
typedef struct AFR_FSDK_FACEINPUT {
    __tag_rect rcFace;
    int32_t lOrient;
} AFR_FSDK_FACEINPUT;

/* A feature: lFeatureSize bytes at pbFeature (524 for this library's features): a 12-byte
   header, little-endian uint32 magic "TBFD", uint16 version 1, uint16 dimension 128, uint32
   framing code, then 128 float32 descriptor values. */
typedef struct AFR_FSDK_FACEMODEL {
    uint8_t* pbFeature;
    int32_t lFeatureSize;
} AFR_FSDK_FACEMODEL;

FSDK_API FSDK_RESULT AFR_FSDK_InitialEngine(void* workBuf, int32_t workBufSize,
                                            FSDK_HANDLE* outEngine);

/* Extracts the feature of one face: landmarks on the rectangle (clipped to the picture, turned
   upright as lOrient says), the face framed by its eyes and mouth, a 128-value descriptor.
   On success outModel points at the engine's own bytes, valid until the engine's next call;
   on failure outModel is left as it was. Codes: FSDK_E_INVALID_PARAM (null argument, unknown
   orientation code), FSDK_E_UNSUPPORTED_FORMAT, FSDK_E_INVALID_IMAGE, FSDK_E_INVALID_REGION
   (zero area or wholly outside the picture), FSDK_E_NO_FACE. */
FSDK_API FSDK_RESULT AFR_FSDK_ExtractFRFeature(FSDK_HANDLE engine, const ASVL_OFFSCREEN* image,
                                               const AFR_FSDK_FACEINPUT* face,
                                               AFR_FSDK_FACEMODEL* outModel);

/* Similarity of two features in [0, 1], falling with the distance of their descriptors;
   above 0.8 means the same person. *outScore is written only on success; a malformed block
   (size, header, non-finite value) or two features of different framing give
   FSDK_E_INVALID_FEATURE. */
FSDK_API FSDK_RESULT AFR_FSDK_FacePairMatching(FSDK_HANDLE engine,
                                               const AFR_FSDK_FACEMODEL* feature1,
                                               const AFR_FSDK_FACEMODEL* feature2,
                                               float* outScore);

FSDK_API FSDK_RESULT AFR_FSDK_UninitialEngine(FSDK_HANDLE engine);

#ifdef __cplusplus
}
#endif
#endif
