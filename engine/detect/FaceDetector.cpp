#include "engine/detect/FaceDetector.h"

#include <algorithm>
#include <exception>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/detect/DetectRules.h"
#include "engine/detect/DetectSteps.h"
#include "engine/detect/FaceLie.h"
#include "engine/face/FaceLandmarker.h"
#include "engine/graph/Lanes.h"
#include "engine/graph/TfGraphModel.h"
#include "engine/graph/ThreadBudget.h"
#include "engine/nets/BoxOverlap.h"
#include "engine/nets/ObjectDetector.h"
#include "engine/nets/SsdDetector.h"
#include "engine/nets/TinyDetector.h"

namespace tamblet::engine {

using namespace detect;

namespace {

// The lanes a step with `copies` copies of its net runs on: one a thread the budget allows.
int lanesFor(std::size_t copies) { return std::min(ThreadBudget::shared().threads(cv::getNumThreads()), static_cast<int>(copies)); }

// Copies 0 .. count - 1 of a net for lanes, one thread each, made where missing from the model
// read once for the copies made now (ModelError when it cannot be read).
template <class Net, std::size_t N, class Make>
void makeCopies(std::array<std::unique_ptr<Net>, N>& copies, int count, const std::filesystem::path& dir, const char* model, Make make) {
    std::shared_ptr<const WeightSet> weights;
    for (int k = 0; k < count; ++k) {
        auto& net = copies[static_cast<std::size_t>(k)];
        if (net) continue;
        if (!weights) weights = WeightSet::shared(dir, model);
        net = make(*weights);
        net->setThreadLimit(1);
    }
}

}  // namespace

struct FaceDetector::AheadPass {
    SsdInput input;
    std::vector<SsdBox> boxes;
};

FaceDetector::FaceDetector(const std::filesystem::path& modelDir, DetectorSettings settings) : modelDir_(modelDir), settings_(settings) {
    const int p = static_cast<int>(settings.priority);
    if (p < 1 || p > 5) throw std::invalid_argument("orientation priority out of range");
    if (settings.scale < 2 || settings.scale > 32) throw std::invalid_argument("scale out of range");
    if (settings.maxFaces < 1 || settings.maxFaces > 100) throw std::invalid_argument("maximal face count out of range");
    // The SSD and the object net, the largest models, are each read and built on a thread of
    // their own beside the others, and every net's plan is made here for the threads its first
    // run will get: a one-picture call waits for the engine's start, then for each net's
    // first run. Errors come in the order SSD, tiny detector, object net, landmarks.
    auto ssd = std::async(std::launch::async, [&modelDir] {
        auto net = std::make_unique<SsdDetector>(modelDir);
        net->makePlan();
        return net;
    });
    auto objects = std::async(std::launch::async, [&modelDir] {
        auto model = std::make_unique<const TfGraphModel>(TfGraphModel::load(modelDir, ObjectDetector::kModelName));
        auto net = std::make_unique<ObjectDetector>(*model, rules::kObjectInput);
        net->makePlan();
        return std::make_pair(std::move(model), std::move(net));
    });
    std::exception_ptr tinyFailed, landmarksFailed;
    try {
        // The copies that get a lane of their own now (probe()), with their plans; the others
        // when the threads first allow them.
        const int lanes = lanesFor(probes_.size());
        tinyCopies(probes_, lanes, rules::kProbeSize);
        for (int k = 0; k < lanes; ++k) probes_[static_cast<std::size_t>(k)]->makePlan();
    } catch (...) {
        tinyFailed = std::current_exception();
    }
    if (!tinyFailed) try {
            landmarks_ = std::make_unique<FaceLandmarker>(*WeightSet::shared(modelDir, LandmarkNet::kModelName));
            landmarks_->makePlan();
        } catch (...) {
            landmarksFailed = std::current_exception();
        }
    ssd_ = ssd.get();
    if (tinyFailed) std::rethrow_exception(tinyFailed);
    std::tie(objectModel_, objects_) = objects.get();
    if (landmarksFailed) std::rethrow_exception(landmarksFailed);
}

FaceDetector::~FaceDetector() = default;

std::vector<DetectedFace> FaceDetector::detect(const PictureView& picture) {
    if (!picture.data || picture.width <= 0 || picture.height <= 0 || picture.pitch < 3L * picture.width)
        throw std::invalid_argument("invalid picture");
    const cv::Mat bgr(picture.height, picture.width, CV_8UC3, const_cast<unsigned char*>(picture.data),
                      static_cast<std::size_t>(picture.pitch));
    return detect(bgr);
}

std::vector<DetectedFace> FaceDetector::detect(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3) throw std::invalid_argument("invalid picture");
    lastSsdInputs_ = 0;
    lastTinyInputs_ = 0;
    lastAheadInputs_ = 0;
    lastDoubts_.clear();
    wholeBoxes_.clear();
    paddedRan_.fill(false);
    probeFaces_.clear();
    const Frame frame = Frame::of(bgr.size(), settings_.scale);
    const std::vector<Orientation> allowed = allowedOrientations(settings_.priority);

    std::vector<Candidate> candidates;
    std::optional<std::array<double, 4>> evidence;
    std::optional<std::vector<ObjectBox>> uprightObjects;
    const SsdInput primary{SsdInput::Padded, allowed[0]};
    std::vector<AheadPass> ahead;
    if (allowed.size() > 1 && allowed[0] == Orientation::Up && looksAhead())
        lookAhead(bgr, allowed, frame, candidates, evidence, uprightObjects, ahead);
    else
        runPasses(bgr, {primary}, allowed, frame, candidates);
    if (allowed[0] == Orientation::Up) runTiles(bgr, allowed, frame, candidates);
    if (!candidates.empty()) {
        if (allowed.size() > 1) {
            if (!evidence) evidence = probe(bgr, likelyFaces(candidates, frame));
            runPasses(bgr, planTurnedInputs(*evidence), allowed, frame, candidates, ahead);
        }
        // The bordered picture is seen upright, where its faces win the vote: not when the probe
        // says the faces lie another way and a turned pass bears it out (a turned portrait's large
        // face is also weak upright). A probe misled by small faces around a large upright one
        // finds nothing turned.
        const bool turnedFound = std::any_of(candidates.begin(), candidates.end(),
                                             [](const Candidate& c) { return c.orientation != Orientation::Up; });
        if (allowed[0] == Orientation::Up && seesLargeFaceHint(wholeBoxes_) && (!evidence || uprightStrongest(*evidence) || !turnedFound))
            runPasses(bgr, {{SsdInput::Bordered, Orientation::Up}}, allowed, frame, candidates);
    } else {
        if (allowed.size() > 1 && !evidence) evidence = probe(bgr);
        runPasses(bgr, planSearchInputs(allowed, evidence), allowed, frame, candidates, ahead);
    }

    sortByWeight(candidates);
    const std::vector<Candidate> kept = distinctFaces(candidates);
    std::vector<Candidate> agreed = voteOrientation(kept, candidates);
    agreed = secondOpinion(bgr, withoutInBetween(agreed), uprightObjects);
    if (allowed.size() == kOrientations.size() && evidence) agreed = checkLies(bgr, std::move(agreed), candidates, allowed, frame, *evidence);
    return reportFaces(agreed, frame, settings_.maxFaces);
}

std::vector<Candidate> FaceDetector::checkLies(const cv::Mat& bgr, std::vector<Candidate> faces, std::vector<Candidate>& candidates,
                                               const std::vector<Orientation>& allowed, const Frame& frame,
                                               const std::array<double, 4>& evidence) {
    const auto misfitOf = [&](const cv::Rect& region, Orientation o) {
        try {
            return landmarkMisfit(landmarks_->locate(bgr, {FaceRegion{region, o}}).front().landmarks);
        } catch (const FaceInputError&) {
            return std::numeric_limits<double>::infinity();
        }
    };
    // The surest face another pass saw there lying as `o`.
    const auto seenAs = [&](const Candidate& face, Orientation o) {
        const Candidate* best = nullptr;
        for (const Candidate& c : candidates)
            if (c.orientation == o && sameFace(c, face) && (!best || c.logit > best->logit)) best = &c;
        return best;
    };
    for (Candidate& face : faces) {
        // The region as reported, so that the pipeline finds its landmarks in the memo.
        const cv::Rect region = reportedBox(face.box, frame);
        if (std::min(region.width, region.height) < rules::kLieCheckSide) continue;
        const auto own = static_cast<std::size_t>(rankOf(face.orientation));
        std::array<double, 4> misfits{};
        misfits[own] = misfitOf(region, face.orientation);
        // Another pass that saw the face another way: its view stands when the SSD is clearly
        // surer of it and its landmarks fit about as well, or when the SSD is about as sure and
        // its landmarks fit clearly better (the upright pass's loose box round a turned face
        // and its hair gives the upright view poor landmarks).
        const Candidate* other = nullptr;
        for (Orientation o : kOrientations) {
            const Candidate* c = o == face.orientation ? nullptr : seenAs(face, o);
            if (!c || c->logit <= face.logit - rules::kLieLogitMargin) continue;
            const double misfit = misfitOf(reportedBox(c->box, frame), o);
            const bool surer = c->logit >= face.logit + rules::kSurerTurnedLogit && misfit < rules::kLandmarkVeto * misfits[own];
            const bool fitsBetter = misfits[own] > rules::kWellFit && misfit < rules::kClearFit && misfit < rules::kClearlyBetterFit * misfits[own];
            if ((surer || fitsBetter) && (!other || c->logit > other->logit)) other = c;
        }
        // The tiny detector on the crop of the view that would take over, turned each way: the
        // claimed way leading by kTurnCropLead keeps the face as claimed. Upside down, an upright
        // face can score higher with the SSD than upright, and its landmarks fit as well.
        if (other) {
            const auto scores = turnCropScores(bgr, reportedBox(other->box, frame));
            if (!(scores[own] >= scores[static_cast<std::size_t>(rankOf(other->orientation))] + rules::kTurnCropLead)) {
                face = *other;
                continue;
            }
        }
        if (misfits[own] <= rules::kWellFit) continue;
        // A face the SSD is unsure of, that no sure face of the picture lying the same way and
        // no probe box backs: the tiny detector's word on its crop turned each way.
        // The pass that sees it upright then gives its box; where none does, it keeps its own.
        const auto backedByPicture = [&] {
            return std::any_of(faces.begin(), faces.end(), [&](const Candidate& f) {
                return &f != &face && f.orientation == face.orientation && f.score >= rules::kTurnCropBelow;
            });
        };
        if (face.score < rules::kTurnCropBelow && !backedByPicture() && !probeBacks(probeFaces_, face.box, face.orientation)) {
            if (const auto turn = cropTurn(turnCropScores(bgr, region), face.orientation)) {
                const auto k = static_cast<std::size_t>(rankOf(*turn));
                if (!paddedRan_[k]) runPasses(bgr, {{SsdInput::Padded, *turn}}, allowed, frame, candidates);
                if (const Candidate* turned = seenAs(face, *turn)) face = *turned;
                else face.orientation = *turn;
                continue;
            }
        }
        // The landmarks' word, checked by the SSD on the picture turned the way they say.
        // Views whose pass did not run (a pass that saw the face was weighed above): upside down
        // where the probe sees faces that way (kUpsideDownHint), a quarter turn only when the box
        // is wider than tall as the face is said to lie (the SSD frames a face taller than wide).
        const bool upOrDown = face.orientation == Orientation::Up || face.orientation == Orientation::Rot180;
        const bool lyingBox = upOrDown ? region.width > region.height : region.height > region.width;
        const std::size_t opposite = kOrientations.size() - 1 - own;  // kOrientations pairs up with 180, 90 with 270
        for (std::size_t k = 0; k < kOrientations.size(); ++k) {
            if (k == own) continue;
            const bool asked = lyingBox || (k == opposite && evidence[k] >= rules::kUpsideDownHint * evidence[own]);
            misfits[k] = asked && !paddedRan_[k] ? misfitOf(region, kOrientations[k]) : std::numeric_limits<double>::infinity();
        }
        const std::optional<Orientation> lie = betterLie(misfits, face.orientation);
        if (!lie) continue;
        if (!paddedRan_[static_cast<std::size_t>(rankOf(*lie))]) runPasses(bgr, {{SsdInput::Padded, *lie}}, allowed, frame, candidates);
        if (const Candidate* turned = seenAs(face, *lie); turned && turned->logit > face.logit - rules::kLieLogitMargin) face = *turned;
    }
    // Two faces may have taken the same view of one face, or one the view the other kept: it
    // is reported once, as the surer-weighted face (the earlier) sees it.
    std::vector<Candidate> distinct;
    for (const Candidate& f : faces)
        if (std::none_of(distinct.begin(), distinct.end(), [&](const Candidate& d) { return iou(d.box, f.box) > rules::kMergeIou; }))
            distinct.push_back(f);
    return distinct;
}

std::vector<Candidate> FaceDetector::secondOpinion(const cv::Mat& bgr, std::vector<Candidate> agreed,
                                                   std::optional<std::vector<ObjectBox>>& uprightObjects) {
    // The object net looks at the picture turned so that the faces are upright: people lying on
    // their side are rarely seen as people.
    const bool noFaces = agreed.empty();
    std::vector<Doubt> doubts, claimed;
    for (Orientation o : kOrientations)
        if (std::any_of(agreed.begin(), agreed.end(), [o](const Candidate& c) { return c.orientation == o; })) {
            const auto objects = o == Orientation::Up && uprightObjects ? std::move(*uprightObjects)
                                                                         : objects_->detect(bgr, rules::kObjectFloor, quarterTurns(o));
            agreed = seenAsPeople(agreed, o, bgr.size(), objects, doubts, claimed);
            objectsReady_ = true;
        }
    for (const Doubt& d : doubts) {
        const cv::Rect area = closerLookArea(d.face.box, bgr.size());
        Opinion o = d.opinion;
        if (!area.empty()) {
            const int turns = quarterTurns(d.face.orientation);
            o = opinionAt(centreInCloserLook(d.face.box, area, turns), closer().detect(bgr(area), rules::kObjectFloor, turns));
            closerReady_ = true;
        }
        if (o.seesPersonCloser()) agreed.push_back(d.face);
        lastDoubts_.push_back({cv::Rect(d.face.box), d.face.orientation, d.face.score, d.opinion.person, d.opinion.animal, o.person, o.animal,
                               !area.empty(), o.seesPersonCloser()});
    }
    for (const Doubt& d : claimed)
        lastDoubts_.push_back({cv::Rect(d.face.box), d.face.orientation, d.face.score, d.opinion.person, d.opinion.animal, 0, 0, false, false});
    // The nets' one-time preparation (a sixth of a second) is paid on a picture without faces,
    // as the program's warm-up picture is, so that the user's first photo does not pay it. On a
    // picture with faces it would be work for later pictures only: a one-photo call would pay
    // for a net it never needs.
    if (noFaces) {
        if (!objectsReady_) objects_->detect(bgr, rules::kObjectFloor);
        if (!closerReady_) closer().detect(bgr, rules::kObjectFloor);
        objectsReady_ = closerReady_ = true;
    }
    return agreed;
}

void FaceDetector::tinyCopies(TinyCopies& copies, int count, int inputSize) {
    makeCopies(copies, count, modelDir_, TinyDetector::kModelName,
               [inputSize](const WeightSet& w) { return std::make_unique<TinyDetector>(w, inputSize); });
}

ObjectDetector& FaceDetector::closer() {
    if (!closer_) closer_ = std::make_unique<ObjectDetector>(*objectModel_, rules::kCloserLookInput);
    return *closer_;
}

void FaceDetector::runPasses(const cv::Mat& bgr, const std::vector<SsdInput>& inputs, const std::vector<Orientation>& allowed,
                             const Frame& frame, std::vector<Candidate>& candidates, const std::vector<AheadPass>& ahead,
                             const TileSource* tiles) {
    for (const SsdInput& input : inputs) {
        const int pass = lastSsdInputs_++;
        if (input.kind == SsdInput::Padded) paddedRan_[static_cast<std::size_t>(rankOf(input.orientation))] = true;
        const auto early = std::find_if(ahead.begin(), ahead.end(), [&](const AheadPass& a) { return a.input == input; });
        std::vector<SsdBox> found;
        if (early != ahead.end()) {
            ++lastAheadInputs_;
        } else {
            fillSsdInput(input, bgr, allowed, ssd_->input(), tiles ? *tiles : TileSource{});
            const bool whole = input.kind == SsdInput::Padded && input.orientation == Orientation::Up;
            found = ssd_->detect(whole ? rules::kLargeFaceHint : rules::kTightScore);
            if (whole) wholeBoxes_ = found;
        }
        for (const SsdBox& b : early != ahead.end() ? early->boxes : found)
            if (auto c = toCandidate(b, input, allowed, frame, pass, static_cast<int>(candidates.size()))) candidates.push_back(*c);
    }
}

void FaceDetector::runTiles(const cv::Mat& bgr, const std::vector<Orientation>& allowed, const Frame& frame,
                            std::vector<Candidate>& candidates) {
    const std::vector<SsdInput> tiles = planTiles(frame, wholeBoxes_);
    if (tiles.empty()) return;
    TileSource source;
    const double zoom = tileZoom(frame);
    if (1 / zoom > rules::kShrinkAbove) {
        source.zoom = zoom;
        cv::resize(bgr, source.shrunk, cv::Size(), zoom, zoom, cv::INTER_AREA);
    }
    runPasses(bgr, tiles, allowed, frame, candidates, {}, &source);
}

void FaceDetector::lookAhead(const cv::Mat& bgr, const std::vector<Orientation>& allowed, const Frame& frame,
                             std::vector<Candidate>& candidates, std::optional<std::array<double, 4>>& evidence,
                             std::optional<std::vector<ObjectBox>>& uprightObjects, std::vector<AheadPass>& ahead) {
    // Lane 0 runs the first pass, lane 1 the probe. Then both take what is left, longest first:
    // the turned passes the probe asks for, which the search without upright faces would run
    // too (lane 1 on a second SSD), then the object net's upright look, which most pictures need
    // next. No lane waits for the other's net, so another process's work on one core slows
    // that lane alone; the results are those of the steps in turn.
    std::mutex mutex;
    bool planned = false;  // the probe has spoken: `ahead` holds the turned inputs it asks for
    std::size_t nextTurned = 0;
    bool objectsTaken = false;
    // The next piece of work: a turned pass's index, kObjects, or kDone. Nobody waits: before
    // the plan there is only the object net to take (lanes that share one thread run in turn).
    constexpr std::size_t kObjects = std::numeric_limits<std::size_t>::max(), kDone = kObjects - 1;
    const auto take = [&]() -> std::size_t {
        const std::lock_guard lock(mutex);
        if (planned && nextTurned < ahead.size()) return nextTurned++;
        if (!objectsTaken) return objectsTaken = true, kObjects;
        return kDone;
    };
    runLanes(2, [&](int lane) {
        SsdDetector* ssd = ssd_.get();
        if (lane == 0) {
            runPasses(bgr, {{SsdInput::Padded, Orientation::Up}}, allowed, frame, candidates);
        } else {
            evidence = probe(bgr);
            const std::vector<SsdInput> plan = planTurnedInputs(*evidence);
            if (!plan.empty() && !aheadSsd_) aheadSsd_ = std::make_unique<SsdDetector>(modelDir_);
            ssd = aheadSsd_.get();
            const std::lock_guard lock(mutex);
            for (const SsdInput& input : plan) ahead.push_back({input, {}});
            planned = true;
        }
        // Each pass writes its own entry; `ahead` is not resized once planned.
        for (std::size_t work = take(); work != kDone; work = take()) {
            if (work == kObjects) {
                uprightObjects = objects_->detect(bgr, rules::kObjectFloor);
                continue;
            }
            fillSsdInput(ahead[work].input, bgr, allowed, ssd->input());
            ahead[work].boxes = ssd->detect(rules::kTightScore);
        }
    });
    objectsReady_ = true;
}

bool FaceDetector::looksAhead() const {
    const int limit = cv::getNumThreads();
    if (limit < 2 || lookAhead_ == LookAhead::Never) return false;
    // Busy: the nets are down to one thread.
    return lookAhead_ == LookAhead::Always || ThreadBudget::shared().threads(limit) < 2;
}

std::vector<FaceRegion> FaceDetector::likelyFaces(const std::vector<Candidate>& candidates, const Frame& frame) const {
    std::vector<Candidate> sorted = candidates;
    sortByWeight(sorted);
    std::vector<FaceRegion> likely;
    for (const Candidate& c : distinctFaces(sorted)) {
        const cv::Rect region = reportedBox(c.box, frame);
        if (std::min(region.width, region.height) >= rules::kLieCheckSide) likely.push_back({region, c.orientation});
        if (likely.size() == aheadLandmarks_.size()) break;
    }
    return likely;
}

std::array<double, 4> FaceDetector::probe(const cv::Mat& bgr, const std::vector<FaceRegion>& likely) {
    std::array<double, 4> evidence{};
    std::array<std::vector<ProbeFace>, 4> seen;  // one per copy: the lanes write apart
    const double side = std::max(bgr.cols, bgr.rows);
    const auto look = [&](TinyDetector& net, std::size_t k) {
        net.prepare(bgr, SquareCanvas::padded(bgr.cols, bgr.rows, quarterTurns(kOrientations[k])));
        for (const TinyBox& b : net.detectPrepared(rules::kProbeScore)) {
            evidence[k] += b.score;
            seen[k].push_back({unturnPadded(b.x * side, b.y * side, (b.x + b.w) * side, (b.y + b.h) * side, kOrientations[k], bgr.cols, bgr.rows),
                               kOrientations[k], b.score});
        }
    };
    lastTinyInputs_ = 4;
    // The probe's net is small: a thread per copy, without the per-layer meeting of a
    // two-thread run, is quicker. Each copy's evidence is the same either way.
    const int lanes = lanesFor(probes_.size());
    tinyCopies(probes_, lanes, rules::kProbeSize);
    // Only threads the probe's copies leave free: the probe waits for no landmark.
    const int ahead = lanes < static_cast<int>(probes_.size()) ? 0
                      : std::min({lanesFor(probes_.size() + aheadLandmarks_.size()) - lanes, static_cast<int>(likely.size())});
    makeCopies(aheadLandmarks_, ahead, modelDir_, LandmarkNet::kModelName,
               [](const WeightSet& w) { return std::make_unique<FaceLandmarker>(w); });
    runLanes(lanes + ahead, [&](int lane) {
        if (lane < lanes) {
            for (auto k = static_cast<std::size_t>(lane); k < 4; k += static_cast<std::size_t>(lanes)) look(*probes_[static_cast<std::size_t>(lane)], k);
            return;
        }
        const auto a = static_cast<std::size_t>(lane - lanes);
        for (std::size_t i = a; i < likely.size(); i += static_cast<std::size_t>(ahead)) try {
                aheadLandmarks_[a]->locate(bgr, {likely[i]});
            } catch (const FaceInputError&) {
                // the lie check meets it again and reports it its own way
            }
    });
    probeFaces_.clear();
    for (const auto& faces : seen) probeFaces_.insert(probeFaces_.end(), faces.begin(), faces.end());
    return evidence;
}

std::array<float, 4> FaceDetector::turnCropScores(const cv::Mat& bgr, const cv::Rect& face) {
    constexpr std::size_t kCrops = std::size(rules::kTurnCropMargins);
    std::array<cv::Mat, kCrops> crops;
    for (std::size_t m = 0; m < kCrops; ++m) {
        const cv::Rect area = turnCropArea(face, rules::kTurnCropMargins[m]);
        const cv::Rect inside = area & cv::Rect(0, 0, bgr.cols, bgr.rows);
        if (inside == area) {  // a view of the picture: no copy
            crops[m] = bgr(area);
            continue;
        }
        crops[m] = cv::Mat(area.height, area.width, CV_8UC3, cv::Scalar::all(0));
        bgr(inside).copyTo(crops[m](inside - area.tl()));
    }
    // Each lane writes its own views: crop m turned as kOrientations[k] is view m * 4 + k.
    std::array<float, 4 * kCrops> seen{};
    const auto look = [&](TinyDetector& net, std::size_t view) {
        const cv::Mat& crop = crops[view / 4];
        net.prepare(crop, SquareCanvas::padded(crop.cols, crop.rows, quarterTurns(kOrientations[view % 4])));
        for (const TinyBox& b : net.detectPrepared(rules::kTurnCropScore))
            if (std::abs(b.x + b.w / 2 - 0.5f) < rules::kTurnCropCentre && std::abs(b.y + b.h / 2 - 0.5f) < rules::kTurnCropCentre)
                seen[view] = std::max(seen[view], b.score);
    };
    lastTinyInputs_ += static_cast<int>(seen.size());
    const int lanes = lanesFor(turnCrops_.size());
    tinyCopies(turnCrops_, lanes, rules::kTurnCropInput);
    runLanes(lanes, [&](int lane) {
        for (auto v = static_cast<std::size_t>(lane); v < seen.size(); v += static_cast<std::size_t>(lanes)) look(*turnCrops_[static_cast<std::size_t>(lane)], v);
    });
    std::array<float, 4> scores{};
    for (std::size_t v = 0; v < seen.size(); ++v) scores[v % 4] += seen[v] / static_cast<float>(kCrops);
    return scores;
}

}  // namespace tamblet::engine
