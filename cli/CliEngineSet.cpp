/*
 * Builds the face SDK on the recording vendor API and names the engines it lacks.
 */
#include "CliEngineSet.h"

#include "ExtractionLog.h"

TCliEngineSet::TCliEngineSet(bool AFeatures) : TFaceSDK(RecordingVendorApi()) { SetExtractsFeatures(AFeatures); }

// A null engine pointer counts as missing; an empty result means all four exist.
std::vector<std::string> TCliEngineSet::Missing() const {
    std::vector<std::string> missing;
    if (!FFaceDetectionEngine) missing.emplace_back("detection");
    if (!FFaceRecognitionEngine) missing.emplace_back("recognition");
    if (!FFaceAgeEngine) missing.emplace_back("age");
    if (!FFaceGenderEngine) missing.emplace_back("gender");
    return missing;
}
