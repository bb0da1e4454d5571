#pragma once
// One picture file through the pipeline, as the window does it: reader by extension,
// DRAGfromBmp into a fresh face list and store. A file that does not exist, has no reader
// for its extension or raises while being read or analysed gives an analysis with Error
// set and no faces. Times in milliseconds: reading and decoding (Read), the pipeline
// (Analyze). FeatureOfFace[i] is the store index of face i's feature, or −1 when its
// extraction failed.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/FaceSDK.h"

struct TPictureAnalysis {
    std::string File;  // as given (UTF-8)
    std::string Error;
    int Width = 0;
    int Height = 0;
    int BitCount = 0;
    bool Result = false;
    double ReadMs = 0;
    double AnalyzeMs = 0;
    std::unique_ptr<TFaceBaseInfoList> Faces;
    std::unique_ptr<TFaceModels> Models;
    std::vector<int> FeatureOfFace;
    FR_FACEMODEL FirstModel{nullptr, 0};  // aliases the store's entry 0

    bool Failed() const { return !Error.empty(); }
    // The store's entry 0, the face that comparisons use; null when there is none.
    const FR_FACEMODEL* FirstFeature() const;
};

// ASdk must have been built with RecordingVendorApi() (ExtractionLog.h) for FeatureOfFace.
TPictureAnalysis AnalysePicture(TFaceSDK& ASdk, const std::string& AFile, const std::string& APath);

// {file, width, height, bitcount, result, ms:{read, analyze}, faces:[{rect, orient, age,
// gender[, feature]}]}, or {file, error}. feature: base64 of the block, null when failed.
nlohmann::ordered_json AnalysisJson(const TPictureAnalysis& A, bool AWithFeatures);

// A score as JSON: the shortest decimal that reads back as the same float.
nlohmann::ordered_json ScoreJson(float AScore);
std::string ScoreText(float AScore);
