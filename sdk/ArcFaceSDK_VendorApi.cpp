// The real library functions, and the default engine set that uses them. Kept apart so that
// a program that gives the engine set its own table does not need the five libraries.
#include "ArcFaceSDK.h"
#include "ArcFaceSDK_VendorApi.h"

const TFaceVendorApi& VendorFaceApi() {
    static const TFaceVendorApi api = [] {
        TFaceVendorApi a;
        a.AFD_FSDK_InitialFaceEngine = &::AFD_FSDK_InitialFaceEngine;
        a.AFD_FSDK_StillImageFaceDetection = &::AFD_FSDK_StillImageFaceDetection;
        a.AFD_FSDK_UninitialFaceEngine = &::AFD_FSDK_UninitialFaceEngine;
        a.AFR_FSDK_InitialEngine = &::AFR_FSDK_InitialEngine;
        a.AFR_FSDK_ExtractFRFeature = &::AFR_FSDK_ExtractFRFeature;
        a.AFR_FSDK_FacePairMatching = &::AFR_FSDK_FacePairMatching;
        a.AFR_FSDK_UninitialEngine = &::AFR_FSDK_UninitialEngine;
        a.AFT_FSDK_InitialFaceEngine = &::AFT_FSDK_InitialFaceEngine;
        a.AFT_FSDK_UninitialFaceEngine = &::AFT_FSDK_UninitialFaceEngine;
        a.ASAE_FSDK_InitAgeEngine = &::ASAE_FSDK_InitAgeEngine;
        a.ASAE_FSDK_AgeEstimation_StaticImage = &::ASAE_FSDK_AgeEstimation_StaticImage;
        a.ASAE_FSDK_UninitAgeEngine = &::ASAE_FSDK_UninitAgeEngine;
        a.ASGE_FSDK_InitGenderEngine = &::ASGE_FSDK_InitGenderEngine;
        a.ASGE_FSDK_GenderEstimation_StaticImage = &::ASGE_FSDK_GenderEstimation_StaticImage;
        a.ASGE_FSDK_UninitGenderEngine = &::ASGE_FSDK_UninitGenderEngine;
        return a;
    }();
    return api;
}

TArcFaceSDK::TArcFaceSDK() : TArcFaceSDK(VendorFaceApi()) {}
