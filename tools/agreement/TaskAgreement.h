#pragma once
// TaskAgreement: what a user would see change between two precisions of the engine, on the
// same pictures: the faces found (count, and each reference face's best IoU among the other
// precision's faces), and on labelled central faces the stated gender and the age range-error.
//
// matchFaces(): one to one, the reference faces taken by size, largest first, each with the
// unmatched face of best IoU. add() runs both detectors (and estimators on labelled pictures);
// the reference precision is made first, so that each engine's nets keep their own precision.
// Errors: model loading throws as the engine does (ModelError).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/detect/FaceDetector.h"
#include "engine/face/FaceEstimator.h"
#include "engine/graph/Precision.h"
#include "tools/agreement/DevSets.h"

namespace tamblet::tools {

constexpr double kAgreeingIoU = 0.85;

// For each reference face, the IoU of its match (0 when none is left).
std::vector<double> matchFaces(const std::vector<cv::Rect>& reference, const std::vector<cv::Rect>& other);

// Stated share, right share of stated, mean age range-error over labelled central faces.
struct GenderAgeTally {
    int faces = 0, stated = 0, right = 0;
    double rangeErrorSum = 0;
    double statedShare() const { return faces ? 100.0 * stated / faces : 0; }
    double rightShare() const { return stated ? 100.0 * right / stated : 0; }
    double rangeError() const { return faces ? rangeErrorSum / faces : 0; }
};

struct AgreementTally {
    int pictures = 0, sameCount = 0, faces = 0, facesAgreeing = 0;
    double worstIoU = 1;
    GenderAgeTally reference, tested;
    std::vector<std::string> differences;  // one line per picture that differs
};

class TaskAgreement {
public:
    TaskAgreement(const std::filesystem::path& models, engine::Precision reference, engine::Precision tested);
    // The faces of one picture in both precisions; with a label, its central face's gender
    // and age too. Returns the tested precision's faces.
    std::vector<engine::DetectedFace> add(const std::string& name, const cv::Mat& bgr, const std::optional<FaceLabel>& label = {});
    const AgreementTally& tally() const { return tally_; }

private:
    struct Engine {
        engine::FaceDetector detector;
        engine::FaceEstimator estimator;
    };
    static Engine made(const std::filesystem::path& models, engine::Precision p);
    Engine reference_, tested_;
    AgreementTally tally_;
};

}  // namespace tamblet::tools
