// The real library functions, and the default engine set that uses them. Kept apart so that
// a program that gives the engine set its own table does not need the five libraries.
#include "FaceSDK.h"
#include "FaceSDK_VendorApi.h"

const TFaceVendorApi& VendorFaceApi() {
    static const TFaceVendorApi api = [] {
        TFaceVendorApi a;
        a.FD_InitialFaceEngine = &::FD_InitialFaceEngine;
        a.FD_StillImageFaceDetection = &::FD_StillImageFaceDetection;
        a.FD_UninitialFaceEngine = &::FD_UninitialFaceEngine;
        a.FR_InitialEngine = &::FR_InitialEngine;
        a.FR_ExtractFeature = &::FR_ExtractFeature;
        a.FR_FacePairMatching = &::FR_FacePairMatching;
        a.FR_UninitialEngine = &::FR_UninitialEngine;
        a.FT_InitialFaceEngine = &::FT_InitialFaceEngine;
        a.FT_UninitialFaceEngine = &::FT_UninitialFaceEngine;
        a.AE_InitAgeEngine = &::AE_InitAgeEngine;
        a.AE_AgeEstimation_StaticImage = &::AE_AgeEstimation_StaticImage;
        a.AE_UninitAgeEngine = &::AE_UninitAgeEngine;
        a.GE_InitGenderEngine = &::GE_InitGenderEngine;
        a.GE_GenderEstimation_StaticImage = &::GE_GenderEstimation_StaticImage;
        a.GE_UninitGenderEngine = &::GE_UninitGenderEngine;
        return a;
    }();
    return api;
}

TFaceSDK::TFaceSDK() : TFaceSDK(VendorFaceApi()) {}
