#include "engine/detect/DetectSteps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/nets/BoxOverlap.h"
#include "engine/detect/DetectRules.h"

namespace tamblet::engine::detect {
namespace {

constexpr int kSsd = SsdDetector::kInputSize;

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

SquareCanvas borderedCanvas(const Frame& frame, Orientation o) {
    return SquareCanvas::bordered(frame.width, frame.height, rules::kTightMargin, CanvasFill::Zero, quarterTurns(o));
}

}  // namespace

int quarterTurns(Orientation o) {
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

int rankOf(Orientation o) { return static_cast<int>(std::find(kOrientations.begin(), kOrientations.end(), o) - kOrientations.begin()); }

Frame Frame::of(cv::Size picture, int scale) {
    const double side = std::max(picture.width, picture.height);
    const double minFace = std::max(rules::kMinFace, side / (rules::kFacesPerScale * scale));
    return {picture.width, picture.height, side, minFace, rules::kReportedPart * minFace};
}

std::vector<Orientation> allowedOrientations(OrientationPriority priority) {
    if (priority == OrientationPriority::AllUprightFirst) return {kOrientations.begin(), kOrientations.end()};
    const int p = static_cast<int>(priority);
    if (p < 1 || p > 4) throw std::invalid_argument("orientation priority out of range");
    return {kOrientations[static_cast<std::size_t>(p - 1)]};
}

std::vector<SsdInput> planTurnedInputs(const std::array<double, 4>& evidence) {
    // The SSD alone cannot tell how a face lies: it scores many upside-down or sideways faces
    // above 0.9 upright. The tiny detector's summed scores per orientation can. They are held
    // against the strongest orientation, not the upright one: a turned photo then takes the
    // passes of the same photo upright (its sideways copies go, as they do upright).
    const double strongest = *std::max_element(evidence.begin(), evidence.end());
    std::vector<SsdInput> turned;
    for (std::size_t k = 1; k < 4; ++k)
        if (evidence[k] > 0 && evidence[k] >= rules::kProbeRatio * strongest) turned.push_back({SsdInput::Padded, kOrientations[k]});
    return turned;
}

std::vector<SsdInput> planSearchInputs(const std::vector<Orientation>& allowed, const std::optional<std::array<double, 4>>& evidence) {
    // A turned copy gets a pass only where the probe sees a face at all (most pictures without
    // faces then skip all three); face-filling pictures, which the probe misses like the SSD,
    // are looked for in every orientation by the mosaic. The SSD misses most faces that fill
    // the picture (ID photos, avatars, face crops); with a margin around the picture it finds
    // them.
    std::vector<SsdInput> inputs;
    if (evidence)
        for (std::size_t k = 1; k < 4; ++k)
            if ((*evidence)[k] > 0) inputs.push_back({SsdInput::Padded, kOrientations[k]});
    inputs.push_back({SsdInput::Mosaic, Orientation::Up});
    // The primary orientation's bordered picture once more at full size: faces that fill a
    // small picture are often too small in their mosaic tile.
    inputs.push_back({SsdInput::Bordered, allowed.at(0)});
    return inputs;
}

bool seesLargeFaceHint(const std::vector<SsdBox>& wholeBoxes) {
    return std::any_of(wholeBoxes.begin(), wholeBoxes.end(), [](const SsdBox& b) {
        return b.score >= rules::kLargeFaceHint && !(b.score > rules::kScore) && std::max(b.xmax - b.xmin, b.ymax - b.ymin) >= rules::kTightMinSide;
    });
}

bool uprightStrongest(const std::array<double, 4>& evidence) {
    return evidence[0] >= *std::max_element(evidence.begin() + 1, evidence.end());
}

double tileZoom(const Frame& frame) {
    const double zoom = rules::kTileFace / frame.minFace;
    return zoom >= rules::kTileMinGain * kSsd / frame.side ? zoom : 0;
}

std::vector<SsdInput> planTiles(const Frame& frame, const std::vector<SsdBox>& wholeBoxes) {
    const double zoom = tileZoom(frame);
    if (zoom <= 0) return {};
    std::vector<cv::Point2d> evidence;  // picture pixels
    for (const SsdBox& b : wholeBoxes)
        if (b.score >= rules::kTileEvidence && !(b.score > rules::kScore) && std::max(b.xmax - b.xmin, b.ymax - b.ymin) * kSsd < rules::kTileEvidenceSide)
            evidence.emplace_back((b.xmin + b.xmax) / 2 * frame.side, (b.ymin + b.ymax) / 2 * frame.side);
    if (evidence.empty()) return {};
    const int side = static_cast<int>(std::lround(kSsd / zoom));
    // Tile origins along one axis: evenly spread, at most kTileStep of a tile apart.
    auto origins = [&](int length) {
        std::vector<int> at{0};
        if (length <= side) return at;
        const int n = static_cast<int>(std::ceil((length - side) / (rules::kTileStep * side))) + 1;
        for (int i = 1; i < n; ++i) at.push_back(static_cast<int>(std::lround(static_cast<double>(i) * (length - side) / (n - 1))));
        return at;
    };
    std::vector<SsdInput> tiles;
    for (int y : origins(frame.height))
        for (int x : origins(frame.width)) {
            const cv::Rect2d area(x, y, side, side);
            if (std::any_of(evidence.begin(), evidence.end(), [&](const cv::Point2d& p) { return area.contains(p); }))
                tiles.push_back({SsdInput::Tile, Orientation::Up, cv::Rect(x, y, side, side)});
        }
    return tiles;
}

void fillSsdInput(const SsdInput& input, const cv::Mat& bgr, const std::vector<Orientation>& allowed, float* ssdInput,
                  const TileSource& tiles) {
    const Frame frame = Frame::of(bgr.size(), 2);
    switch (input.kind) {
    case SsdInput::Tile: {
        if (tiles.shrunk.empty()) {
            fillCanvasInput(bgr, {input.tile.width, -input.tile.x, -input.tile.y, CanvasFill::Zero, 0}, kSsd, SsdDetector::kNorm, ssdInput);
            return;
        }
        const auto at = [&](int v) { return -static_cast<int>(std::lround(v * tiles.zoom)); };
        fillCanvasInput(tiles.shrunk, {kSsd, at(input.tile.x), at(input.tile.y), CanvasFill::Zero, 0}, kSsd, SsdDetector::kNorm, ssdInput);
        return;
    }
    case SsdInput::Padded:
        fillCanvasInput(bgr, SquareCanvas::padded(bgr.cols, bgr.rows, quarterTurns(input.orientation)), kSsd, SsdDetector::kNorm, ssdInput);
        return;
    case SsdInput::Bordered:
        fillCanvasInput(bgr, borderedCanvas(frame, input.orientation), kSsd, SsdDetector::kNorm, ssdInput);
        return;
    case SsdInput::Mosaic:
        break;
    }
    for (std::size_t p = 0; p < std::size_t{kSsd} * kSsd; ++p)  // zero pixels
        for (int c = 0; c < 3; ++c) ssdInput[3 * p + static_cast<std::size_t>(c)] = SsdDetector::kNorm(c, 0.0f);
    const std::size_t tile = kSsd / 2;
    for (std::size_t k = 0; k < allowed.size(); ++k) {
        const std::size_t tx = k % 2 * tile, ty = k / 2 * tile;
        fillCanvasInput(bgr, borderedCanvas(frame, allowed[k]), static_cast<int>(tile), SsdDetector::kNorm, ssdInput + (ty * kSsd + tx) * 3,
                        std::size_t{3} * kSsd);
    }
}

std::optional<Candidate> toCandidate(const SsdBox& b, const SsdInput& input, const std::vector<Orientation>& allowed, const Frame& frame,
                                     int pass, int index) {
    const int w = frame.width, h = frame.height;
    const double side = frame.side;
    if (input.kind == SsdInput::Tile) {
        if (!(b.score > rules::kScore)) return std::nullopt;
        const cv::Rect& t = input.tile;
        // A box at an edge where the tile cuts the picture is likely a part of a face that the
        // neighbouring tile (or the whole pass) sees whole.
        const double edge = rules::kTileCutEdge / kSsd;
        if ((t.x > 0 && b.xmin < edge) || (t.y > 0 && b.ymin < edge) || (t.x + t.width < w && b.xmax > 1 - edge) ||
            (t.y + t.height < h && b.ymax > 1 - edge))
            return std::nullopt;
        const cv::Rect2d box(t.x + b.xmin * t.width, t.y + b.ymin * t.height, (b.xmax - b.xmin) * t.width, (b.ymax - b.ymin) * t.height);
        if (!(std::max(box.width, box.height) >= frame.minSide)) return std::nullopt;
        return Candidate{box, Orientation::Up, b.score, b.logit, pass, false};
    }
    if (input.kind == SsdInput::Padded) {
        if (!(b.score > (input.orientation == Orientation::Up ? rules::kScore : rules::kTurnedScore))) return std::nullopt;
        const cv::Rect2d box = unturn(b.xmin * side, b.ymin * side, b.xmax * side, b.ymax * side, input.orientation, w, h);
        if (!(std::max(box.width, box.height) >= frame.minSide)) return std::nullopt;
        return Candidate{box, input.orientation, b.score, b.logit, pass, false};
    }
    const bool mosaic = input.kind == SsdInput::Mosaic;
    const double cx = (b.xmin + b.xmax) / 2, cy = (b.ymin + b.ymax) / 2;
    const std::size_t k = mosaic ? static_cast<std::size_t>((cx >= 0.5 ? 1 : 0) + (cy >= 0.5 ? 2 : 0)) : static_cast<std::size_t>(rankOf(input.orientation));
    if (mosaic && k >= allowed.size()) return std::nullopt;
    const Orientation o = mosaic ? allowed[k] : input.orientation;
    const SquareCanvas canvas = borderedCanvas(frame, o);
    const double tx = mosaic ? static_cast<double>(k % 2) * 0.5 : 0.0, ty = mosaic ? static_cast<double>(k / 2) * 0.5 : 0.0;
    const double zoom = mosaic ? 2.0 : 1.0;
    // Mosaic units -> tile units -> turned picture pixels -> picture pixels.
    auto px = [&](double v, double t, int offset) { return std::clamp((v - t) * zoom, 0.0, 1.0) * canvas.side - offset; };
    const cv::Rect2d box =
        unturn(px(b.xmin, tx, canvas.left), px(b.ymin, ty, canvas.top), px(b.xmax, tx, canvas.left), px(b.ymax, ty, canvas.top), o, w, h);
    // A face filling much of the picture, mostly on the picture rather than the margin.
    if (std::max(box.width, box.height) < std::max(rules::kTightMinSide * side, frame.minSide)) return std::nullopt;
    if ((box & cv::Rect2d(0, 0, w, h)).area() < rules::kTightOnPicture * box.area()) return std::nullopt;
    return Candidate{box, o, b.score, b.logit, rules::kTightPass + index, true};
}

float weightOf(const Candidate& c) {
    // Scores saturate near 1 for a face upright or upside down alike, so orientations are
    // compared on the class logits, the upright one given a head start.
    return c.logit + (c.orientation == Orientation::Up ? (c.tight ? rules::kTightUprightBonus : rules::kUprightBonus) : 0.0f);
}

bool sameFace(const Candidate& a, const Candidate& b) {
    if (a.pass == b.pass) return false;
    if (iou(a.box, b.box) > rules::kMergeIou) return true;
    // Two tight-crop faces are also one when one lies mostly inside the other: the weak box
    // around a sure face often reaches far into the margin, which keeps their IoU low.
    return a.tight && b.tight && (a.box & b.box).area() > rules::kTightContained * std::min(a.box.area(), b.box.area());
}

void sortByWeight(std::vector<Candidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (weightOf(a) != weightOf(b)) return weightOf(a) > weightOf(b);
        return rankOf(a.orientation) < rankOf(b.orientation);
    });
}

std::vector<Candidate> distinctFaces(const std::vector<Candidate>& sorted) {
    std::vector<Candidate> kept;
    for (const Candidate& c : sorted)
        if (std::none_of(kept.begin(), kept.end(), [&](const Candidate& k) { return sameFace(k, c); })) kept.push_back(c);
    return kept;
}

std::vector<Candidate> voteOrientation(const std::vector<Candidate>& kept, const std::vector<Candidate>& sorted) {
    // A picture's faces usually lie one way (a turned photo).
    double sum[4] = {0, 0, 0, 0};
    for (const Candidate& c : kept) sum[rankOf(c.orientation)] += std::max(0.0f, weightOf(c));
    const double* most = std::max_element(sum, sum + 4);
    // Faces the SSD is unsure of all weigh nothing there: the surest of them tells the way.
    const Orientation dominant = *most > 0 || kept.empty() ? kOrientations[static_cast<std::size_t>(most - sum)] : kept.front().orientation;
    std::vector<Candidate> agreed;
    for (const Candidate& c : kept) {
        if (c.orientation == dominant) {
            agreed.push_back(c);
            continue;
        }
        const auto twin =
            std::find_if(sorted.begin(), sorted.end(), [&](const Candidate& o) { return o.orientation == dominant && !o.tight && sameFace(o, c); });
        if (twin != sorted.end())
            agreed.push_back(*twin);
        else if (c.score >= rules::kOddOneOut)
            agreed.push_back(c);
    }
    return agreed;
}

cv::Point2f turnedPoint(cv::Point2f p, cv::Size picture, int turns) {
    const float W = static_cast<float>(picture.width), H = static_cast<float>(picture.height);
    switch (turns) {
    case 1: return {H - p.y, p.x};
    case 2: return {W - p.x, H - p.y};
    case 3: return {p.y, W - p.x};
    default: return p;
    }
}

bool Opinion::seesPerson() const { return person >= rules::kPersonScore && !(animal >= rules::kAnimalScore && animal > person); }

bool Opinion::seesPersonCloser() const { return person >= rules::kPersonScore && person > animal; }

Opinion opinionAt(cv::Point2f point, const std::vector<ObjectBox>& objects, float faceSide) {
    Opinion o;
    for (const ObjectBox& b : objects) {
        if (!b.box.contains(point)) continue;
        if (b.label == ObjectDetector::kPerson && b.score >= rules::kPersonScore && faceSide > 0)
            o.headOffset = std::min(o.headOffset, (point.y - b.box.y) / faceSide);
        if (b.label == ObjectDetector::kPerson) o.person = std::max(o.person, b.score);
        else if (ObjectDetector::isAnimal(b.label)) o.animal = std::max(o.animal, b.score);
    }
    return o;
}

std::vector<Candidate> seenAsPeople(const std::vector<Candidate>& faces, Orientation orientation, cv::Size picture,
                                    const std::vector<ObjectBox>& objects, std::vector<Doubt>& doubts, std::vector<Doubt>& refused) {
    std::vector<Candidate> kept;
    for (const Candidate& f : faces) {
        if (f.orientation != orientation) {
            kept.push_back(f);
            continue;
        }
        const cv::Point2f middle(static_cast<float>(f.box.x + f.box.width / 2), static_cast<float>(f.box.y + f.box.height / 2));
        const Opinion o =
            opinionAt(turnedPoint(middle, picture, quarterTurns(orientation)), objects, static_cast<float>(std::max(f.box.width, f.box.height)));
        // The face's narrower side as the object net saw it (the picture stretched to its input).
        const double across = std::min(f.box.width, f.box.height) * rules::kObjectInput / (quarterTurns(orientation) % 2 ? picture.height : picture.width);
        const bool nobody = o.person < rules::kPersonScore && across >= rules::kSeenFace;
        if (o.seesPerson() && o.headOffset <= rules::kHeadDepth) kept.push_back(f);
        else if (o.seesPerson() || nobody || (o.animal >= rules::kAnimalClaim && o.animal > o.person)) refused.push_back({f, o});
        else doubts.push_back({f, o});
    }
    return kept;
}

cv::Rect closerLookArea(const cv::Rect2d& face, cv::Size picture) {
    const double side = rules::kCloserLook * std::max(face.width, face.height);
    const double cx = face.x + face.width / 2, cy = face.y + face.height / 2;
    // Moved inside the picture along each axis where the picture is long enough.
    auto place = [&](double centre, int length) {
        double lo = centre - side / 2;
        if (side <= length) lo = std::clamp(lo, 0.0, length - side);
        const double hi = lo + side;
        return std::pair{std::max(0, static_cast<int>(std::floor(lo))), std::min(length, static_cast<int>(std::ceil(hi)))};
    };
    const auto [x0, x1] = place(cx, picture.width);
    const auto [y0, y1] = place(cy, picture.height);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

cv::Point2f centreInCloserLook(const cv::Rect2d& face, const cv::Rect& area, int turns) {
    const cv::Point2f middle(static_cast<float>(face.x + face.width / 2 - area.x), static_cast<float>(face.y + face.height / 2 - area.y));
    return turnedPoint(middle, area.size(), turns);
}

std::vector<Candidate> withoutInBetween(const std::vector<Candidate>& faces) {
    std::vector<Candidate> kept;
    for (const Candidate& f : faces) {
        int neighbours = 0;
        for (const Candidate& g : faces)
            if (&g != &f && weightOf(g) > weightOf(f) && (f.box & g.box).area() >= rules::kBetweenPart * f.box.area()) ++neighbours;
        if (neighbours < 2) kept.push_back(f);
    }
    return kept;
}

cv::Rect2d unturnPadded(double x0, double y0, double x1, double y1, Orientation o, int w, int h) { return unturn(x0, y0, x1, y1, o, w, h); }

bool probeBacks(const std::vector<ProbeFace>& probeFaces, const cv::Rect2d& face, Orientation o) {
    std::array<float, 4> best{};
    for (const ProbeFace& p : probeFaces)
        if (iou(p.box, face) > rules::kMergeIou) {
            float& b = best[static_cast<std::size_t>(rankOf(p.orientation))];
            b = std::max(b, p.score);
        }
    const auto own = static_cast<std::size_t>(rankOf(o));
    for (std::size_t k = 0; k < best.size(); ++k)
        if (k != own && best[k] >= best[own]) return false;
    return best[own] >= rules::kProbeBacks;
}

cv::Rect turnCropArea(const cv::Rect& face, double margin) {
    const int side = static_cast<int>(std::lround(std::max(face.width, face.height) * (1 + 2 * margin)));
    return {face.x + face.width / 2 - side / 2, face.y + face.height / 2 - side / 2, side, side};
}

std::optional<Orientation> cropTurn(const std::array<float, 4>& scores, Orientation claimed) {
    const auto best = static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    const float own = scores[static_cast<std::size_t>(rankOf(claimed))];
    if (kOrientations[best] == claimed || !(scores[best] >= own + rules::kTurnCropLead)) return std::nullopt;
    return kOrientations[best];
}

cv::Rect reportedBox(const cv::Rect2d& box, const Frame& frame) {
    const int w = frame.width, h = frame.height;
    const int x0 = std::clamp(static_cast<int>(std::lround(box.x)), 0, w);
    const int y0 = std::clamp(static_cast<int>(std::lround(box.y)), 0, h);
    const int x1 = std::clamp(static_cast<int>(std::lround(box.x + box.width)), 0, w);
    const int y1 = std::clamp(static_cast<int>(std::lround(box.y + box.height)), 0, h);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

std::vector<DetectedFace> reportFaces(const std::vector<Candidate>& agreed, const Frame& frame, int maxFaces) {
    std::vector<DetectedFace> faces;
    for (const Candidate& c : agreed) {
        const cv::Rect box = reportedBox(c.box, frame);
        if (box.empty()) continue;
        faces.push_back({box, c.orientation, c.score});
    }
    std::stable_sort(faces.begin(), faces.end(), [](const DetectedFace& a, const DetectedFace& b) { return a.score > b.score; });
    if (static_cast<int>(faces.size()) > maxFaces) faces.resize(static_cast<std::size_t>(maxFaces));
    std::stable_sort(faces.begin(), faces.end(), [](const DetectedFace& a, const DetectedFace& b) { return a.box.area() > b.box.area(); });
    return faces;
}

}  // namespace tamblet::engine::detect
