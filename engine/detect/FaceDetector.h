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
// - scale 2..32: the smallest face looked for is the picture's longer side / (4 x scale), and
//   never below 20 pixels; boxes below 0.8 of that are not reported. With the program's 16,
//   faces down to 20 pixels in pictures up to 1280 pixels, 1/64 of the longer side in larger
//   ones (94 pixels in a 6000-pixel photo).
// - maxFaces 1..100.
// The passes (DetectSteps.h has the steps, DetectRules.h every threshold and its evidence):
//   pass        input                                 runs when                       a face needs
//   whole       the picture padded to a square, at    always (in the priority's       score > 0.5
//               512 (upright: also "the whole pass")  first orientation)
//   tiles       overlapping squares of the picture,   the whole pass saw a small box  score > 0.5, not at a
//               zoomed so that the smallest face is   scoring 0.2 to 0.5 in it, and   cut edge
//               24 input pixels                       they zoom >= 1.2x closer
//   bordered    the picture inside a 35 % margin      the whole pass saw a large box  score > 0.2, >= 1/4 of
//                                                     it did not accept (and the      the picture, mostly on it
//                                                     probe sees faces upright), or
//                                                     nothing was found
//   turned      padded, turned by 90, 270 or 180      the probe's evidence there is   score > 0.6
//                                                     >= 0.8 of the strongest, or
//                                                     nothing was found and it sees any
//   mosaic      the bordered picture in every         nothing was found               as bordered
//               orientation, 2 x 2 tiles
// Passes are merged (IoU > 0.3 is one face) with a vote on the picture's orientation; a box
// between two surer faces goes. Then the second opinion, a COCO object detector on the picture
// turned so that the faces are upright: a face stays when it lies in the head of a person box
// and no animal box claims it; an animal's clear claim, or a place on a person's body, refuses
// it; the others get a closer look (the object net on a square of 3 face sides around the face)
// and stay when it sees a person more than any animal. On busy cores the first pass runs beside
// the probe, then two lanes share the turned passes the probe asks for and the object net's
// upright look (LookAhead; the second lane's SSD is made when first needed). Last, how each face
// of 64 pixels or more lies is checked by its landmarks (FaceLie.h): another pass's view of the
// face takes over when the SSD is clearly surer of it, or about as sure with landmarks fitting
// clearly better, unless the tiny detector on that view's crop, turned each way, clearly prefers
// the way claimed (an upright face turned upside down can score higher with the SSD); faces
// that end up on one view are reported once; where they fit poorly and the probe saw the face no surer its way than any
// other, the tiny detector looks at the face's crop turned each way, and a way it clearly prefers
// takes over (with that way's pass's box where it sees the face); else the landmarks may ask for
// the padded picture turned another way, whose pass then has the last word. A picture without
// faces (the program's warm-up picture) runs the object nets that have not run yet, to pay their
// one-time preparation there.
// Start: the SSD and the object net are read and built on threads of their own beside the
// other nets, and each net's plan is made then for the threads its first run will get; the
// closer look's net is built when first needed.
// Limits: tiles and the bordered pass are upright only; faces cut by the picture's edge are
// often missed; printed faces (posters, screens) are faces to it.
//
// Errors: std::invalid_argument for out-of-range settings or an invalid picture (view);
// ModelError from the constructor when the SSD, tiny, object or landmark model is missing or
// corrupt. One instance is not safe for concurrent use.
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
class TfGraphModel;
class FaceLandmarker;
struct ObjectBox;
struct SsdBox;
namespace detect {
struct ProbeFace;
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
    float closePerson = 0, closeAnimal = 0;  // the closer look, when it had one
    bool lookedCloser = false;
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
    // How each face lies, checked by its landmarks (FaceLie.h) and the SSD on the picture turned
    // the way they say; a face that lies otherwise takes that pass's box and orientation.
    std::vector<detect::Candidate> checkLies(const cv::Mat& bgr, std::vector<detect::Candidate> faces,
                                             std::vector<detect::Candidate>& candidates, const std::vector<Orientation>& allowed,
                                             const detect::Frame& frame, const std::array<double, 4>& evidence);
    // The orientation probe: the tiny detector's summed face scores per orientation (its faces
    // go to probeFaces_). Threads the probe leaves free find the landmarks of `likely` (the
    // faces the passes so far make out) meanwhile, for the face memo: the lie check and the
    // face libraries then find them there.
    std::array<double, 4> probe(const cv::Mat& bgr, const std::vector<FaceRegion>& likely = {});
    // The regions the lie check will look at first, as the candidates so far make them out.
    std::vector<FaceRegion> likelyFaces(const std::vector<detect::Candidate>& candidates, const detect::Frame& frame) const;
    // The tiny detector's score of the face at the middle of its crops (turnCropArea, each of
    // rules::kTurnCropMargins), each crop turned each way: the average per way (kOrientations order).
    std::array<float, 4> turnCropScores(const cv::Mat& bgr, const cv::Rect& face);
    // The closer look's object net (closer_), built when first asked for.
    ObjectDetector& closer();
    // Copies of the tiny detector at `inputSize`, one thread each, for up to four lanes.
    using TinyCopies = std::array<std::unique_ptr<TinyDetector>, 4>;
    // Copies 0 .. count - 1, made where missing (ModelError when the model cannot be read).
    void tinyCopies(TinyCopies& copies, int count, int inputSize);

    std::filesystem::path modelDir_;
    DetectorSettings settings_;
    std::unique_ptr<SsdDetector> ssd_;
    std::unique_ptr<SsdDetector> aheadSsd_;  // the look-ahead lane's, made when first needed
    // A copy of the probe's net per turned copy of the picture, one thread each, as many at once
    // as the threads allow.
    TinyCopies probes_;
    TinyCopies turnCrops_;  // the same net on a face's crop, up to four lanes
    std::vector<detect::ProbeFace> probeFaces_;  // the probe's faces, this call
    std::unique_ptr<ObjectDetector> objects_;  // the second opinion on the faces found
    std::unique_ptr<const TfGraphModel> objectModel_;  // the object net's model, for the closer look's net
    std::unique_ptr<ObjectDetector> closer_;   // its closer look at a doubtful face, made when first needed
    std::unique_ptr<FaceLandmarker> landmarks_;  // how a face lies
    std::array<std::unique_ptr<FaceLandmarker>, 8> aheadLandmarks_;  // beside the probe, one thread each
    bool objectsReady_ = false;                // its net has run once
    bool closerReady_ = false;
    LookAhead lookAhead_ = LookAhead::WhenCoresAreBusy;
    int lastSsdInputs_ = 0;
    int lastTinyInputs_ = 0;
    int lastAheadInputs_ = 0;
    std::vector<DoubtfulFace> lastDoubts_;
    std::vector<SsdBox> wholeBoxes_;  // the SSD's boxes on the upright padded picture, this call
    std::array<bool, 4> paddedRan_{};  // the padded picture's passes run this call, kOrientations order
};

}  // namespace tamblet::engine
