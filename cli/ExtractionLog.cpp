/*
 * Records the result code of each feature extraction: one entry of the real function table is
 * replaced by a wrapper that calls the real function and appends its code to a per-thread list.
 */
#include "ExtractionLog.h"

namespace {

std::vector<std::int32_t>& Log() {
    // Per thread: each worker thread has an engine set of its own.
    thread_local std::vector<std::int32_t> log;
    return log;
}

FACESDK_RESULT RecordingExtract(FACESDK_HANDLE engine, const OFFSCREEN* image, const FR_FACEINPUT* face,
                             FR_FACEMODEL* outModel) {
    const FACESDK_RESULT code = VendorFaceApi().FR_ExtractFeature(engine, image, face, outModel);
    Log().push_back(code);
    return code;
}

}  // namespace

TFaceVendorApi RecordingVendorApi() {
    TFaceVendorApi api = VendorFaceApi();
    api.FR_ExtractFeature = &RecordingExtract;
    return api;
}

// Clears the calling thread's list only, so it must run on the thread that extracts.
void ResetExtractionLog() { Log().clear(); }
const std::vector<std::int32_t>& ExtractionLog() { return Log(); }
