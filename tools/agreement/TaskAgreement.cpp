/*
 * Runs two precisions of the face engine over the same pictures and tallies where they differ.
 * Each picture goes through both detectors; the reference faces are matched to the tested ones by
 * overlap, and with a label each engine also estimates the central face among its own detections.
 * The counts add up over successive calls in one tally, next to readable lines about the
 * differences.
 */
#include "tools/agreement/TaskAgreement.h"

#include <algorithm>
#include <cstdio>

#include "tools/lfwdev/LfwDev.h"

namespace te = tamblet::engine;

namespace tamblet::tools {
namespace {

double iou(const cv::Rect& a, const cv::Rect& b) {
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    // Two empty boxes have no union and give 0 instead of a division by zero. Two 10 x 10 boxes
    // shifted by 5 share 50 of 150, so 0.33.
    return uni > 0 ? inter / uni : 0;
}

std::vector<cv::Rect> boxesOf(const std::vector<te::DetectedFace>& faces) {
    std::vector<cv::Rect> out;
    for (const auto& f : faces) out.push_back(f.box);
    return out;
}

void tallyCentral(GenderAgeTally& t, te::FaceEstimator& estimator, const cv::Mat& bgr, const std::vector<te::DetectedFace>& faces,
                  const FaceLabel& label) {
    const auto central = centralFace(faces, bgr.size());
    if (!central) return;
    const te::AgeGender ag = estimator.estimate(bgr, {te::FaceRegion{central->box, central->orientation}}).front();
    ++t.faces;
    const te::Gender g = te::genderOf(ag.maleProbability);
    // An unknown gender counts in faces but not in stated, so it lowers the stated share and
    // leaves the right share alone.
    if (g != te::Gender::Unknown) {
        ++t.stated;
        t.right += (g == te::Gender::Male) == (label.gender == "male") ? 1 : 0;
    }
    const double age = te::ageYears(ag.age);
    // The error is the distance to the nearer end of the range: for a label of 20 to 29, an age of
    // 33 adds 4, 17 adds 3 and 25 adds nothing.
    t.rangeErrorSum += age < label.ageLo ? label.ageLo - age : age > label.ageHi ? age - label.ageHi : 0;
}

}  // namespace

std::vector<double> matchFaces(const std::vector<cv::Rect>& reference, const std::vector<cv::Rect>& other) {
    std::vector<std::size_t> order(reference.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Only the indices are sorted, so the result keeps the order of `reference`; faces of equal
    // area keep their given order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return reference[a].area() > reference[b].area(); });
    std::vector<bool> taken(other.size(), false);
    std::vector<double> out(reference.size(), 0);
    for (std::size_t i : order) {
        std::optional<std::size_t> best;
        for (std::size_t j = 0; j < other.size(); ++j)
            if (!taken[j] && (!best || iou(reference[i], other[j]) > iou(reference[i], other[*best]))) best = j;
        // A best overlap of 0 is no match: the other face stays free for a smaller reference face,
        // and this entry stays 0.
        if (best && iou(reference[i], other[*best]) > 0) {
            taken[*best] = true;
            out[i] = iou(reference[i], other[*best]);
        }
    }
    return out;
}

TaskAgreement::Engine TaskAgreement::made(const std::filesystem::path& models, te::Precision p) {
    // The default precision is shared state, so the destructor puts it back even when loading a
    // model throws. Both nets are built in the return statement, before that happens.
    struct Scope {  // the nets made meanwhile take `p`
        te::Precision before = te::defaultPrecision();
        explicit Scope(te::Precision q) { te::setDefaultPrecision(q); }
        ~Scope() { te::setDefaultPrecision(before); }
    } scope(p);
    return Engine{te::FaceDetector(models, te::DetectorSettings{}), te::FaceEstimator(models)};
}

TaskAgreement::TaskAgreement(const std::filesystem::path& models, te::Precision reference, te::Precision tested)
    : reference_(made(models, reference)), tested_(made(models, tested)) {}

std::vector<te::DetectedFace> TaskAgreement::add(const std::string& name, const cv::Mat& bgr, const std::optional<FaceLabel>& label) {
    const auto want = reference_.detector.detect(bgr);
    const auto got = tested_.detector.detect(bgr);
    ++tally_.pictures;
    char line[256];
    if (want.size() == got.size()) {
        ++tally_.sameCount;
    } else {
        std::snprintf(line, sizeof line, "%s: %zu faces, %zu in the reference", name.c_str(), got.size(), want.size());
        tally_.differences.push_back(line);
    }
    const auto ious = matchFaces(boxesOf(want), boxesOf(got));
    // Goes through the reference faces only: an extra tested face shows up in the count
    // comparison, while a lost one has IoU 0 and pulls worstIoU to 0. One picture can therefore
    // add several lines to differences.
    for (std::size_t i = 0; i < ious.size(); ++i) {
        ++tally_.faces;
        tally_.worstIoU = std::min(tally_.worstIoU, ious[i]);
        if (ious[i] >= kAgreeingIoU) {
            ++tally_.facesAgreeing;
        } else {
            const cv::Rect& b = want[i].box;
            std::snprintf(line, sizeof line, "%s: face %d x %d at (%d, %d) matched at IoU %.2f", name.c_str(), b.width, b.height, b.x, b.y, ious[i]);
            tally_.differences.push_back(line);
        }
    }
    if (label) {
        // Each estimator gets the faces of its own detector, so a detection change also shows in
        // the gender and age figures.
        tallyCentral(tally_.reference, reference_.estimator, bgr, want, *label);
        tallyCentral(tally_.tested, tested_.estimator, bgr, got, *label);
    }
    return got;
}

}  // namespace tamblet::tools
