#include "ExtractionLog.h"

namespace {

std::vector<std::int32_t>& Log() {
    static std::vector<std::int32_t> log;
    return log;
}

FSDK_RESULT RecordingExtract(FSDK_HANDLE engine, const ASVL_OFFSCREEN* image, const AFR_FSDK_FACEINPUT* face,
                             AFR_FSDK_FACEMODEL* outModel) {
    const FSDK_RESULT code = VendorFaceApi().AFR_FSDK_ExtractFRFeature(engine, image, face, outModel);
    Log().push_back(code);
    return code;
}

}  // namespace

TFaceVendorApi RecordingVendorApi() {
    TFaceVendorApi api = VendorFaceApi();
    api.AFR_FSDK_ExtractFRFeature = &RecordingExtract;
    return api;
}

void ResetExtractionLog() { Log().clear(); }
const std::vector<std::int32_t>& ExtractionLog() { return Log(); }
