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

/* A feature: lFeatureSize bytes at pbFeature. The layout of the bytes is described with
   AFR_FSDK_ExtractFRFeature. */
typedef struct AFR_FSDK_FACEMODEL {
    uint8_t* pbFeature;
    int32_t lFeatureSize;
} AFR_FSDK_FACEMODEL;

FSDK_API FSDK_RESULT AFR_FSDK_InitialEngine(void* workBuf, int32_t workBufSize,
                                            FSDK_HANDLE* outEngine);

/* Extracts the feature of one face. On success outModel points at the engine's own bytes,
   valid until the engine's next call. */
FSDK_API FSDK_RESULT AFR_FSDK_ExtractFRFeature(FSDK_HANDLE engine, const ASVL_OFFSCREEN* image,
                                               const AFR_FSDK_FACEINPUT* face,
                                               AFR_FSDK_FACEMODEL* outModel);

/* Similarity of two features in [0, 1]; above 0.8 means the same person. *outScore is
   written only on success. */
FSDK_API FSDK_RESULT AFR_FSDK_FacePairMatching(FSDK_HANDLE engine,
                                               const AFR_FSDK_FACEMODEL* feature1,
                                               const AFR_FSDK_FACEMODEL* feature2,
                                               float* outScore);

FSDK_API FSDK_RESULT AFR_FSDK_UninitialEngine(FSDK_HANDLE engine);

#ifdef __cplusplus
}
#endif
#endif
