#pragma once
// The engine set tamblet-cli analyses with: the real libraries with feature extraction
// recorded (ExtractionLog.h), and which engines did not start, for a warning. One per thread.
#include <string>
#include <vector>

#include "sdk/FaceSDK.h"

class TCliEngineSet : public TFaceSDK {
public:
    // AFeatures: DRAGfromBmp extracts features (TFaceSDK::SetExtractsFeatures).
    explicit TCliEngineSet(bool AFeatures = true);
    // "detection", "recognition", "age", "gender": the engines whose start failed.
    std::vector<std::string> Missing() const;
};
