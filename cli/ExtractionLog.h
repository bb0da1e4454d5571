#pragma once
// Which faces of one analysis got a feature. The pipeline stores only the features that
// could be extracted, so a store entry cannot be traced back to its face afterwards; the
// CLI gives its engine set a function table whose extraction records each call's code
// (calls run in face order) and then forwards to the real library.
#include <cstdint>
#include <vector>

#include "sdk/FaceSDK_VendorApi.h"

// The real functions, with feature extraction recorded.
TFaceVendorApi RecordingVendorApi();
// Clears the record; the codes of the extraction calls made since, in call order.
void ResetExtractionLog();
const std::vector<std::int32_t>& ExtractionLog();
