#pragma once
// The fifteen functions of the five face libraries as one table of pointers. The engine set
// calls the libraries only through such a table. VendorFaceApi() is the table of the real
// library functions (linking it binds the program to the five libraries); tests hand the
// engine set a table of fakes instead (TArcFaceSDK's constructor taking a table).
#include "ArcFaceSDK_Age_Estimation.h"
#include "ArcFaceSDK_Face_Detection.h"
#include "ArcFaceSDK_Face_Recognition.h"
#include "ArcFaceSDK_Face_Tracking.h"
#include "ArcFaceSDK_Gender_Estimation.h"

struct TFaceVendorApi {
    decltype(&::AFD_FSDK_InitialFaceEngine) AFD_FSDK_InitialFaceEngine = nullptr;
    decltype(&::AFD_FSDK_StillImageFaceDetection) AFD_FSDK_StillImageFaceDetection = nullptr;
    decltype(&::AFD_FSDK_UninitialFaceEngine) AFD_FSDK_UninitialFaceEngine = nullptr;

    decltype(&::AFR_FSDK_InitialEngine) AFR_FSDK_InitialEngine = nullptr;
    decltype(&::AFR_FSDK_ExtractFRFeature) AFR_FSDK_ExtractFRFeature = nullptr;
    decltype(&::AFR_FSDK_FacePairMatching) AFR_FSDK_FacePairMatching = nullptr;
    decltype(&::AFR_FSDK_UninitialEngine) AFR_FSDK_UninitialEngine = nullptr;

    decltype(&::AFT_FSDK_InitialFaceEngine) AFT_FSDK_InitialFaceEngine = nullptr;
    decltype(&::AFT_FSDK_UninitialFaceEngine) AFT_FSDK_UninitialFaceEngine = nullptr;

    decltype(&::ASAE_FSDK_InitAgeEngine) ASAE_FSDK_InitAgeEngine = nullptr;
    decltype(&::ASAE_FSDK_AgeEstimation_StaticImage) ASAE_FSDK_AgeEstimation_StaticImage = nullptr;
    decltype(&::ASAE_FSDK_UninitAgeEngine) ASAE_FSDK_UninitAgeEngine = nullptr;

    decltype(&::ASGE_FSDK_InitGenderEngine) ASGE_FSDK_InitGenderEngine = nullptr;
    decltype(&::ASGE_FSDK_GenderEstimation_StaticImage) ASGE_FSDK_GenderEstimation_StaticImage = nullptr;
    decltype(&::ASGE_FSDK_UninitGenderEngine) ASGE_FSDK_UninitGenderEngine = nullptr;
};

// The real library functions.
const TFaceVendorApi& VendorFaceApi();
