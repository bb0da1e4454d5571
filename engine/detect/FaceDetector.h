#pragma once
// FaceDetector: the faces of one 24-bit BGR picture, as the detection library reports them.
//
// What is reported
// - Boxes in picture pixels (integers, right/bottom exclusive), clipped to the picture, never
//   empty. Each face carries how it lies (Orientation, the libraries' codes) and its score.
// - Order: at most maxFaces faces, the most confident ones, reported largest (box area) first.
// - A face turned on the picture is reported once, with the orientation that makes it upright;
//   a turned photo gives the faces of the upright photo.
// Settings
// - priority: Only0/90/270/180 look for faces of that orientation only; AllUprightFirst looks
//   upright first and on turned copies (90, 270, 180 degrees) where an orientation probe sees
//   faces, or where nothing was found upright.
// - scale 2..32: faces whose box's longer side is below (longer picture side / scale) are not
//   reported.
// - maxFaces 1..100.
// How: SSD passes on the picture padded to a square (and on turned copies), bordered "tight
// crop" inputs for faces that fill the picture, merged across passes with a vote on the
// picture's orientation; then, when there are faces, a COCO object detector's second opinion
// keeps those it sees as part of a person (not a pet, a bird or a burrito). On busy cores the
// first pass runs beside the probe, then two lanes share the turned passes the probe asks for
// and the object net's upright look (LookAhead; the second lane's SSD is made when first
// needed). The first call runs the object net whatever it finds, to pay its one-time
// preparation there. The steps are in DetectSteps.h, the thresholds in DetectRules.h.
// Limits: faces below about 1/16 of the picture's longer side are rarely found whatever the
// scale (the SSD's input is 512 pixels); faces cut by the picture's edge are often missed; the
// probe misses about one turned single portrait in 30 (reported upright).
//
// Errors: std::invalid_argument for out-of-range settings or an invalid picture (view);
// ModelError from the constructor when the SSD, tiny or object model is missing or corrupt. One
// instance is not safe for concurrent use.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/EngineApi.h"
#include "engine/face/FaceRegion.h"

namespace tamblet::engine {

class SsdDetector;
class TinyDetector;
class ObjectDetector;
struct ObjectBox;
struct SsdBox;
namespace detect {
struct SsdInput;
struct Frame;
struct Candidate;
struct TileSource;
}  // namespace detect

enum class OrientationPriority { Only0 = 1, Only90 = 2, Only270 = 3, Only180 = 4, AllUprightFirst = 5 };

struct DetectorSettings {
    OrientationPriority priority = OrientationPriority::AllUprightFirst;
    int scale = 16;     // 2..32
    int maxFaces = 100;  // 1..100
};

// A 24-bit picture in the caller's memory: bytes blue, green, red; rows `pitch` bytes apart.
struct PictureView {
    const unsigned char* data = nullptr;
    int width = 0, height = 0;
    long pitch = 0;
};

struct DetectedFace {
    cv::Rect box;
    Orientation orientation = Orientation::Up;
    float score = 0;
};

// A face the object net's look at the whole picture did not see as a person's: the strongest
// person and animal boxes around it there and in the closer look, and whether it was kept.
struct DoubtfulFace {
    cv::Rect box;
    Orientation orientation = Orientation::Up;
    float score = 0;
    float person = 0, animal = 0;            // the whole picture's look
    float closePerson = 0, closeAnimal = 0;  // the closer look
    bool kept = false;
};

class TAMBLET_ENGINE_API FaceDetector {
public:
    FaceDetector(const std::filesystem::path& modelDir, DetectorSettings settings);
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // When a second lane looks ahead (beside the first SSD pass): by default while other
    // processes keep the cores busy; Always and Never are for tests and benchmarks. The faces
    // found are the same either way. Two threads at least (cv::getNumThreads()) or never.
    enum class LookAhead { WhenCoresAreBusy, Always, Never };
    void setLookAhead(LookAhead when) { lookAhead_ = when; }

    std::vector<DetectedFace> detect(const PictureView& picture);
    std::vector<DetectedFace> detect(const cv::Mat& bgr);  // CV_8UC3

    const DetectorSettings& settings() const { return settings_; }
    // How many SSD and tiny inputs the last detect() ran (for benchmarks and tests of the plan).
    int lastSsdInputs() const { return lastSsdInputs_; }
    int lastTinyInputs() const { return lastTinyInputs_; }
    // How many of those SSD inputs the look-ahead lane ran (the first pass aside).
    int lastAheadInputs() const { return lastAheadInputs_; }
    // The doubtful faces of the last detect(), kept or refused (for the figures tools).
    const std::vector<DoubtfulFace>& lastDoubts() const { return lastDoubts_; }

private:
    // An input's SSD boxes, found by the look-ahead lane before its turn.
    struct AheadPass;
    // The SSD on each input in turn (or its boxes from `ahead`); the faces it accepts join
    // `candidates`.
    void runPasses(const cv::Mat& bgr, const std::vector<detect::SsdInput>& inputs, const std::vector<Orientation>& allowed,
                   const detect::Frame& frame, std::vector<detect::Candidate>& candidates, const std::vector<AheadPass>& ahead = {},
                   const detect::TileSource* tiles = nullptr);
    // The tiles planned from the whole picture's pass (planTiles).
    void runTiles(const cv::Mat& bgr, const std::vector<Orientation>& allowed, const detect::Frame& frame,
                  std::vector<detect::Candidate>& candidates);
    // The first pass with the look-ahead lane beside it (LookAhead).
    void lookAhead(const cv::Mat& bgr, const std::vector<Orientation>& allowed, const detect::Frame& frame,
                   std::vector<detect::Candidate>& candidates, std::optional<std::array<double, 4>>& evidence,
                   std::optional<std::vector<ObjectBox>>& uprightObjects, std::vector<AheadPass>& ahead);
    // Whether this call looks ahead in a second lane (LookAhead).
    bool looksAhead() const;
    // The second opinion: the faces found that the object net sees as people's.
    std::vector<detect::Candidate> secondOpinion(const cv::Mat& bgr, std::vector<detect::Candidate> agreed,
                                                 std::optional<std::vector<ObjectBox>>& uprightObjects);
    // The orientation probe: the tiny detector's summed face scores per orientation.
    std::array<double, 4> probe(const cv::Mat& bgr);

    std::filesystem::path modelDir_;
    DetectorSettings settings_;
    std::unique_ptr<SsdDetector> ssd_;
    std::unique_ptr<SsdDetector> aheadSsd_;  // the look-ahead lane's, made when first needed
    // Two copies of the probe's net, one thread each: two threads take two turned copies each.
    std::array<std::unique_ptr<TinyDetector>, 2> probes_;
    std::unique_ptr<ObjectDetector> objects_;  // the second opinion on the faces found
    std::unique_ptr<ObjectDetector> closer_;   // its closer look at a doubtful face
    bool objectsReady_ = false;                // its net has run once
    bool closerReady_ = false;
    LookAhead lookAhead_ = LookAhead::WhenCoresAreBusy;
    int lastSsdInputs_ = 0;
    int lastTinyInputs_ = 0;
    int lastAheadInputs_ = 0;
    std::vector<DoubtfulFace> lastDoubts_;
    std::vector<SsdBox> wholeBoxes_;  // the SSD's boxes on the upright padded picture, this call
};

}  // namespace tamblet::engine
