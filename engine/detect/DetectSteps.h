#pragma once
// The steps of FaceDetector::detect(), each testable without the networks (FaceDetector.h
// states what they add up to; the thresholds are in DetectRules.h):
// 1. Plan the inputs: allowedOrientations(), then planTurnedInputs() after faces were found on
//    the primary input, or planSearchInputs() when none were.
// 2. Run the passes: fillSsdInput() writes one planned input into the SSD's input.
// 3. Map the boxes back: toCandidate() turns one SSD box of an input into a candidate in
//    picture pixels, or refuses it (score, size, margin: the acceptance rules).
// 4. Merge and vote: sortByWeight(), distinctFaces(), voteOrientation().
// 5. Second opinion: seenAsPeople() keeps the faces an object detector sees as people, then
//    reportFaces().
#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/detect/FaceDetector.h"
#include "engine/nets/ObjectDetector.h"
#include "engine/nets/SsdDetector.h"

namespace tamblet::engine::detect {

// Upright, then turned by 90, 270 and 180 degrees: the order of the probe's evidence and of
// ties in the merge.
inline constexpr std::array<Orientation, 4> kOrientations = {Orientation::Up, Orientation::Rot90, Orientation::Rot270,
                                                            Orientation::Rot180};
int quarterTurns(Orientation o);  // clockwise
int rankOf(Orientation o);        // index in kOrientations

// One SSD input: the padded picture turned by `orientation`, the mosaic of the bordered
// picture in every allowed orientation (2 x 2 tiles), the bordered picture turned by
// `orientation` on its own, or one upright tile: the square `tile` of the picture (picture
// pixels; it may reach past the picture's edges, where it is zero).
struct SsdInput {
    enum Kind { Padded, Mosaic, Bordered, Tile } kind;
    Orientation orientation;
    cv::Rect tile{};
    bool operator==(const SsdInput&) const = default;
};

// The picture being searched: its size, its longer side, the smallest face looked for and the
// smallest face side reported.
struct Frame {
    int width = 0, height = 0;
    double side = 0, minFace = 0, minSide = 0;
    static Frame of(cv::Size picture, int scale);
};

// A tile's picture: tiles over rules::kShrinkAbove picture pixels an input pixel are cut from a
// copy shrunk by area averaging to `zoom` (input pixels per picture pixel), so that the SSD does
// not see the aliasing of sampling one pixel in many. Empty when not needed.
struct TileSource {
    cv::Mat shrunk;
    double zoom = 1;
};

// One face as a pass saw it.
struct Candidate {
    cv::Rect2d box;  // picture pixels, unclipped
    Orientation orientation;
    float score;
    float logit;
    int pass;    // faces of one pass were already separated by its NMS
    bool tight;  // from a bordered input
};

// 1. Plan.
std::vector<Orientation> allowedOrientations(OrientationPriority priority);  // primary first
// Summed probe scores per orientation (kOrientations order) -> the turned copies worth a pass
// after faces were found upright.
std::vector<SsdInput> planTurnedInputs(const std::array<double, 4>& evidence);
// Nothing found on the primary input: turned copies where the probe (when there is one) sees
// any face, the mosaic, and the primary orientation's bordered picture.
std::vector<SsdInput> planSearchInputs(const std::vector<Orientation>& allowed, const std::optional<std::array<double, 4>>& evidence);
// The tiles at the zoom that shows frame.minFace at rules::kTileFace input pixels, when that is
// rules::kTileMinGain closer than the whole picture's pass, that hold the centre of a small
// face-like box that pass was not sure of (`wholeBoxes`, the SSD's boxes on the upright padded picture).
std::vector<SsdInput> planTiles(const Frame& frame, const std::vector<SsdBox>& wholeBoxes);
// Whether the whole picture's pass (`wholeBoxes`) saw a face filling much of the picture
// (rules::kTightMinSide, scoring rules::kLargeFaceHint or more) that it did not accept: the bordered picture then gets a pass, as it
// does when nothing was found.
bool seesLargeFaceHint(const std::vector<SsdBox>& wholeBoxes);
// Whether the probe's evidence (kOrientations order) is strongest upright.
bool uprightStrongest(const std::array<double, 4>& evidence);
// The zoom of those tiles (input pixels per picture pixel), 0 when there are none.
double tileZoom(const Frame& frame);

// 2. Run: the input as the SSD reads it (SsdDetector::input()).
void fillSsdInput(const SsdInput& input, const cv::Mat& bgr, const std::vector<Orientation>& allowed, float* ssdInput,
                  const TileSource& tiles = {});

// 3. Map back: the candidate of one box, or nothing when it is refused. `index` numbers the
// candidates found so far (tight-crop faces each make a pass of their own).
std::optional<Candidate> toCandidate(const SsdBox& box, const SsdInput& input, const std::vector<Orientation>& allowed, const Frame& frame,
                                     int pass, int index);

// 4. Merge and vote.
float weightOf(const Candidate& c);  // the class logit with the upright head start
bool sameFace(const Candidate& a, const Candidate& b);
void sortByWeight(std::vector<Candidate>& candidates);  // most convincing first, stable
// Sorted candidates -> one per face, the most convincing.
std::vector<Candidate> distinctFaces(const std::vector<Candidate>& sorted);
// The orientation with the largest summed weight is the picture's: a face kept in another one
// takes its twin in the picture's orientation (from `sorted`), else stays only when sure.
std::vector<Candidate> voteOrientation(const std::vector<Candidate>& kept, const std::vector<Candidate>& sorted);
// A point of the picture in the picture turned clockwise by turns x 90 degrees.
cv::Point2f turnedPoint(cv::Point2f p, cv::Size picture, int turns);
// What the object net says around a point: the strongest person and animal boxes holding it. A
// face is seen as a person's when person >= rules::kPersonScore and no animal box scores
// rules::kAnimalScore or more and more than that person box.
struct Opinion {
    float person = 0, animal = 0;
    float headOffset = 1e9f;  // face sides from the top of the nearest-topped person box to the point
    bool seesPerson() const;
    // The closer look's rule: person >= rules::kPersonScore, and no animal box stronger.
    bool seesPersonCloser() const;
};
Opinion opinionAt(cv::Point2f point, const std::vector<ObjectBox>& objects, float faceSide = 0);
// A face the whole picture's look did not see as a person's, with what it said.
struct Doubt {
    Candidate face;
    Opinion opinion;
};
// Of the faces lying as `orientation` (the others are kept as they are), those the object net
// sees as people's. `objects` were found on the picture turned so that those faces are upright
// (quarterTurns(orientation)), in that turned picture's pixels, with the face in the head of a
// person box (rules::kHeadDepth). The others go to `refused` when an animal box clearly claims
// them (rules::kAnimalClaim), they lie on a person's body (below the head of every person box
// around them) or they are large to the net (rules::kSeenFace) with no person box at all, else
// to `doubts` for a closer look.
std::vector<Candidate> seenAsPeople(const std::vector<Candidate>& faces, Orientation orientation, cv::Size picture,
                                    const std::vector<ObjectBox>& objects, std::vector<Doubt>& doubts, std::vector<Doubt>& refused);
// The closer look at a doubtful face: a square of rules::kCloserLook face sides around it
// (head, shoulders and what holds them), moved inside the picture where it fits, clipped where
// it does not.
cv::Rect closerLookArea(const cv::Rect2d& face, cv::Size picture);
// The face's centre in the closer look's picture (`area` turned by `turns`), for opinionAt().
cv::Point2f centreInCloserLook(const cv::Rect2d& face, const cv::Rect& area, int turns);
// Without the boxes that lie between two faces: a box of which two more convincing faces each
// cover rules::kBetweenPart or more is half of one and half of the other.
std::vector<Candidate> withoutInBetween(const std::vector<Candidate>& faces);
// A face the probe saw (picture pixels), lying as `orientation`.
struct ProbeFace {
    cv::Rect2d box;
    Orientation orientation;
    float score;
};
// A box (x0, y0) - (x1, y1) in the pixels of the padded picture turned as `o`, back in a w x h picture.
cv::Rect2d unturnPadded(double x0, double y0, double x1, double y1, Orientation o, int w, int h);
// Whether the probe backs how `face` lies: its best box on the face (IoU > rules::kMergeIou) in
// that orientation scores rules::kProbeBacks or more, and more than in any other orientation.
bool probeBacks(const std::vector<ProbeFace>& probeFaces, const cv::Rect2d& face, Orientation o);
// The square around a face that the tiny detector sees it in (`margin` face sides on every
// side), possibly reaching past the picture.
cv::Rect turnCropArea(const cv::Rect& face, double margin);
// The way the crop's scores (kOrientations order) say the face lies, when that is not `claimed`
// and leads it by rules::kTurnCropLead.
std::optional<Orientation> cropTurn(const std::array<float, 4>& scores, Orientation claimed);
// A candidate's box as reported: rounded and clipped to the picture (possibly empty).
cv::Rect reportedBox(const cv::Rect2d& box, const Frame& frame);
// Rounded and clipped to the picture, empty boxes dropped; the most confident maxFaces, then
// largest first.
std::vector<DetectedFace> reportFaces(const std::vector<Candidate>& agreed, const Frame& frame, int maxFaces);

}  // namespace tamblet::engine::detect
