#pragma once
// The fifteen functions of the five face libraries as one table of pointers. The engine set
// calls the libraries only through such a table. VendorFaceApi() is the table of the real
// library functions (linking it binds the program to the five libraries); tests hand the
// engine set a table of fakes instead (TFaceSDK's constructor taking a table).
#include "FaceSDK_Age_Estimation.h"
#include "FaceSDK_Face_Detection.h"
#include "FaceSDK_Face_Recognition.h"
#include "FaceSDK_Face_Tracking.h"
#include "FaceSDK_Gender_Estimation.h"

struct TFaceVendorApi {
    decltype(&::FD_InitialFaceEngine) FD_InitialFaceEngine = nullptr;
    decltype(&::FD_StillImageFaceDetection) FD_StillImageFaceDetection = nullptr;
    decltype(&::FD_UninitialFaceEngine) FD_UninitialFaceEngine = nullptr;

    decltype(&::FR_InitialEngine) FR_InitialEngine = nullptr;
    decltype(&::FR_ExtractFeature) FR_ExtractFeature = nullptr;
    decltype(&::FR_FacePairMatching) FR_FacePairMatching = nullptr;
    decltype(&::FR_UninitialEngine) FR_UninitialEngine = nullptr;

    decltype(&::FT_InitialFaceEngine) FT_InitialFaceEngine = nullptr;
    decltype(&::FT_UninitialFaceEngine) FT_UninitialFaceEngine = nullptr;

    decltype(&::AE_InitAgeEngine) AE_InitAgeEngine = nullptr;
    decltype(&::AE_AgeEstimation_StaticImage) AE_AgeEstimation_StaticImage = nullptr;
    decltype(&::AE_UninitAgeEngine) AE_UninitAgeEngine = nullptr;

    decltype(&::GE_InitGenderEngine) GE_InitGenderEngine = nullptr;
    decltype(&::GE_GenderEstimation_StaticImage) GE_GenderEstimation_StaticImage = nullptr;
    decltype(&::GE_UninitGenderEngine) GE_UninitGenderEngine = nullptr;
};

// The real library functions.
const TFaceVendorApi& VendorFaceApi();
