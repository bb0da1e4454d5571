#include "engine/FaceDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "engine/BoxOverlap.h"
#include "engine/SsdDetector.h"
#include "engine/TinyDetector.h"

namespace tamblet::engine {
namespace {

constexpr int kSsd = SsdDetector::kInputSize;
constexpr int kProbeSize = 320;
constexpr float kScore = 0.5f;          // the SSD's usual threshold
constexpr float kTurnedScore = 0.6f;    // turned copies show more false faces (a wine glass upside down)
constexpr float kTightScore = 0.2f;     // faces from the bordered "tight crop" input
constexpr double kTightMinSide = 0.25;  // ... at least this part of the picture's longer side
constexpr double kTightMargin = 0.35;   // margin of the bordered canvas, times the longer side
constexpr float kProbeScore = 0.3f;     // tiny faces counted by the orientation probe
constexpr double kProbeRatio = 0.8;     // a turned copy runs when its probe sum reaches this part of the upright one
constexpr double kMergeIou = 0.3;       // a face from another pass overlapping a kept one is the same face
constexpr double kTightContained = 0.7;  // ... or, between tight-crop faces, this part of the smaller one
constexpr float kOddOneOut = 0.8f;      // a face lying unlike the picture's other faces needs this score
constexpr float kUprightBonus = 1.0f;   // logit head start of the upright orientation
// A face filling the picture that the upright tile sees at all is upright: the tiles of the
// other orientations often see it too, about as well.
constexpr float kTightUprightBonus = 3.0f;
// Faces from the tight-crop inputs each count as a pass of their own: those inputs are mostly
// one face, and the SSD often adds a weak box around a sure one that its NMS (IoU > 0.5) keeps.
constexpr int kTightPass = 1000;

const std::array<Orientation, 4> kAllOrientations = {Orientation::Up, Orientation::Rot90, Orientation::Rot270, Orientation::Rot180};

int turnsOf(Orientation o) {
    switch (o) {
    case Orientation::Up:
        return 0;
    case Orientation::Rot90:
        return 1;
    case Orientation::Rot180:
        return 2;
    case Orientation::Rot270:
        return 3;
    }
    return 0;
}

int rankOf(Orientation o) {
    return static_cast<int>(std::find(kAllOrientations.begin(), kAllOrientations.end(), o) - kAllOrientations.begin());
}

// A box (x0, y0) - (x1, y1) in the pixels of the picture turned clockwise by `o`, back in the
// picture (w x h).
cv::Rect2d unturn(double x0, double y0, double x1, double y1, Orientation o, int w, int h) {
    switch (o) {
    case Orientation::Up:
        break;
    case Orientation::Rot90:  // turned(x, y) = picture(y, h - x)
        return {y0, h - x1, y1 - y0, x1 - x0};
    case Orientation::Rot270:  // turned(x, y) = picture(w - y, x)
        return {w - y1, x0, y1 - y0, x1 - x0};
    case Orientation::Rot180:
        return {w - x1, h - y1, x1 - x0, y1 - y0};
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

struct Candidate {
    cv::Rect2d box;  // picture pixels, unclipped
    Orientation orientation;
    float score;
    float logit;
    int pass;    // faces of one pass were already separated by its NMS
    bool tight;  // from the bordered input
};

// One input of an SSD batch: the padded picture turned by `orientation`, the mosaic of the
// bordered picture in every allowed orientation, or the bordered picture turned by
// `orientation` on its own.
struct Input {
    enum Kind { Padded, Mosaic, Bordered } kind;
    Orientation orientation;
};

}  // namespace

FaceDetector::FaceDetector(const std::filesystem::path& modelDir, DetectorSettings settings) : settings_(settings) {
    const int p = static_cast<int>(settings.priority);
    if (p < 1 || p > 5) throw std::invalid_argument("orientation priority out of range");
    if (settings.scale < 2 || settings.scale > 32) throw std::invalid_argument("scale out of range");
    if (settings.maxFaces < 1 || settings.maxFaces > 100) throw std::invalid_argument("maximal face count out of range");
    ssd_ = std::make_unique<SsdDetector>(modelDir);
    probe_ = std::make_unique<TinyDetector>(modelDir, kProbeSize);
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
    const int w = bgr.cols, h = bgr.rows;
    const double side = std::max(w, h);
    const double minSide = side / settings_.scale;
    lastSsdInputs_ = 0;
    lastTinyInputs_ = 0;

    std::vector<Orientation> allowed;
    if (settings_.priority == OrientationPriority::AllUprightFirst)
        allowed.assign(kAllOrientations.begin(), kAllOrientations.end());
    else
        allowed.push_back(kAllOrientations[static_cast<std::size_t>(static_cast<int>(settings_.priority) - 1)]);

    std::vector<Candidate> candidates;
    int pass = 0;
    auto runBatch = [&](const std::vector<Input>& inputs) {
        const int tile = kSsd / 2;
        for (std::size_t i = 0; i < inputs.size(); ++i, ++pass) {
            if (inputs[i].kind == Input::Padded) {
                ssd_->prepare(bgr, SquareCanvas::padded(w, h, turnsOf(inputs[i].orientation)));
            } else if (inputs[i].kind == Input::Bordered) {
                ssd_->prepare(bgr, SquareCanvas::bordered(w, h, kTightMargin, CanvasFill::Zero, turnsOf(inputs[i].orientation)));
            } else {
                float* dst = ssd_->input();
                for (std::size_t p = 0; p < std::size_t{kSsd} * kSsd; ++p)  // zero pixels
                    for (int c = 0; c < 3; ++c) dst[3 * p + static_cast<std::size_t>(c)] = SsdDetector::kNorm(c, 0.0f);
                for (std::size_t k = 0; k < allowed.size(); ++k) {
                    const std::size_t tx = k % 2 * tile, ty = k / 2 * tile;
                    fillCanvasInput(bgr, SquareCanvas::bordered(w, h, kTightMargin, CanvasFill::Zero, turnsOf(allowed[k])), tile,
                                    SsdDetector::kNorm, dst + (ty * kSsd + tx) * 3, std::size_t{3} * kSsd);
                }
            }
            ++lastSsdInputs_;
            for (const SsdBox& b : ssd_->detect(kTightScore)) {
                if (inputs[i].kind == Input::Padded) {
                    if (!(b.score > (inputs[i].orientation == Orientation::Up ? kScore : kTurnedScore))) continue;
                    const cv::Rect2d box = unturn(b.xmin * side, b.ymin * side, b.xmax * side, b.ymax * side, inputs[i].orientation, w, h);
                    if (std::max(box.width, box.height) >= minSide) candidates.push_back({box, inputs[i].orientation, b.score, b.logit, pass, false});
                    continue;
                }
                const bool mosaic = inputs[i].kind == Input::Mosaic;
                const double cx = (b.xmin + b.xmax) / 2, cy = (b.ymin + b.ymax) / 2;
                const std::size_t k = mosaic ? static_cast<std::size_t>((cx >= 0.5 ? 1 : 0) + (cy >= 0.5 ? 2 : 0))
                                             : static_cast<std::size_t>(rankOf(inputs[i].orientation));
                if (mosaic && k >= allowed.size()) continue;
                const Orientation o = mosaic ? allowed[k] : inputs[i].orientation;
                const SquareCanvas canvas = SquareCanvas::bordered(w, h, kTightMargin, CanvasFill::Zero, turnsOf(o));
                const double tx = mosaic ? static_cast<double>(k % 2) * 0.5 : 0.0, ty = mosaic ? static_cast<double>(k / 2) * 0.5 : 0.0;
                const double zoom = mosaic ? 2.0 : 1.0;
                // Mosaic units -> tile units -> turned picture pixels -> picture pixels.
                auto px = [&](double v, double t, int offset) { return std::clamp((v - t) * zoom, 0.0, 1.0) * canvas.side - offset; };
                const cv::Rect2d box = unturn(px(b.xmin, tx, canvas.left), px(b.ymin, ty, canvas.top), px(b.xmax, tx, canvas.left),
                                              px(b.ymax, ty, canvas.top), o, w, h);
                // A face filling much of the picture, mostly on the picture rather than the margin.
                if (std::max(box.width, box.height) < std::max(kTightMinSide * side, minSide)) continue;
                if ((box & cv::Rect2d(0, 0, w, h)).area() < 0.5 * box.area()) continue;
                candidates.push_back({box, o, b.score, b.logit, kTightPass + static_cast<int>(candidates.size()), true});
            }
        }
    };

    // Orientation probe: the tiny detector's summed face scores per orientation.
    auto probe = [&] {
        std::array<double, 4> evidence{};
        for (std::size_t k = 0; k < 4; ++k) {
            probe_->prepare(bgr, SquareCanvas::padded(w, h, turnsOf(kAllOrientations[k])));
            for (const TinyBox& b : probe_->detectPrepared(kProbeScore)) evidence[k] += b.score;
        }
        lastTinyInputs_ = 4;
        return evidence;
    };

    runBatch({{Input::Padded, allowed[0]}});
    if (!candidates.empty()) {
        if (allowed.size() > 1) {
            const auto evidence = probe();
            std::vector<Input> turned;
            for (std::size_t k = 1; k < 4; ++k)
                if (evidence[k] > 0 && evidence[k] >= kProbeRatio * evidence[0]) turned.push_back({Input::Padded, kAllOrientations[k]});
            if (!turned.empty()) runBatch(turned);
        }
    } else {
        // Nothing upright: a turned copy gets a pass only where the probe sees a face at all
        // (most pictures without faces then skip all three); face-filling pictures, which the
        // probe misses like the SSD, are looked for in every orientation by the mosaic.
        std::vector<Input> inputs;
        if (allowed.size() > 1) {
            const auto evidence = probe();
            for (std::size_t k = 1; k < 4; ++k)
                if (evidence[k] > 0) inputs.push_back({Input::Padded, kAllOrientations[k]});
        }
        inputs.push_back({Input::Mosaic, Orientation::Up});
        // The primary orientation's bordered picture once more at full size: faces that fill a
        // small picture are often too small in their mosaic tile.
        inputs.push_back({Input::Bordered, allowed[0]});
        runBatch(inputs);
    }

    // Merge. Scores saturate near 1 for a face upright or upside down alike, so orientations
    // are compared on the class logits, the upright one given a head start. Most convincing
    // first; a face from another pass overlapping a kept one is that face.
    auto weight = [](const Candidate& c) {
        return c.logit + (c.orientation == Orientation::Up ? (c.tight ? kTightUprightBonus : kUprightBonus) : 0.0f);
    };
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        if (weight(a) != weight(b)) return weight(a) > weight(b);
        return rankOf(a.orientation) < rankOf(b.orientation);
    });
    // Two tight-crop faces are also one when one lies mostly inside the other: the weak box
    // around a sure face often reaches far into the margin, which keeps their IoU low.
    auto sameFace = [](const Candidate& a, const Candidate& b) {
        if (a.pass == b.pass) return false;
        if (iou(a.box, b.box) > kMergeIou) return true;
        return a.tight && b.tight && (a.box & b.box).area() > kTightContained * std::min(a.box.area(), b.box.area());
    };
    std::vector<Candidate> kept;
    for (const Candidate& c : candidates)
        if (std::none_of(kept.begin(), kept.end(), [&](const Candidate& k) { return sameFace(k, c); })) kept.push_back(c);

    // A picture's faces usually lie one way (a turned photo). The orientation with the largest
    // summed weight is the picture's: a face kept in another orientation takes the picture's
    // one where that pass saw it too, and is dropped when it is weak.
    double sum[4] = {0, 0, 0, 0};
    for (const Candidate& c : kept) sum[rankOf(c.orientation)] += std::max(0.0f, weight(c));
    const Orientation dominant = kAllOrientations[static_cast<std::size_t>(std::max_element(sum, sum + 4) - sum)];
    std::vector<Candidate> agreed;
    for (const Candidate& c : kept) {
        if (c.orientation == dominant) {
            agreed.push_back(c);
            continue;
        }
        const auto twin = std::find_if(candidates.begin(), candidates.end(),
                                       [&](const Candidate& o) { return o.orientation == dominant && !o.tight && sameFace(o, c); });
        if (twin != candidates.end())
            agreed.push_back(*twin);
        else if (c.score >= kOddOneOut)
            agreed.push_back(c);
    }

    std::vector<DetectedFace> faces;
    for (const Candidate& c : agreed) {
        const int x0 = std::clamp(static_cast<int>(std::lround(c.box.x)), 0, w);
        const int y0 = std::clamp(static_cast<int>(std::lround(c.box.y)), 0, h);
        const int x1 = std::clamp(static_cast<int>(std::lround(c.box.x + c.box.width)), 0, w);
        const int y1 = std::clamp(static_cast<int>(std::lround(c.box.y + c.box.height)), 0, h);
        if (x1 <= x0 || y1 <= y0) continue;
        faces.push_back({cv::Rect(x0, y0, x1 - x0, y1 - y0), c.orientation, c.score});
    }
    // The most confident maxFaces, then largest first.
    std::stable_sort(faces.begin(), faces.end(), [](const DetectedFace& a, const DetectedFace& b) { return a.score > b.score; });
    if (static_cast<int>(faces.size()) > settings_.maxFaces) faces.resize(static_cast<std::size_t>(settings_.maxFaces));
    std::stable_sort(faces.begin(), faces.end(), [](const DetectedFace& a, const DetectedFace& b) { return a.box.area() > b.box.area(); });
    return faces;
}

}  // namespace tamblet::engine
