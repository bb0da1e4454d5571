// calibrate: the recognition and gender figures of the face engine on the development photos.
//
//   calibrate [--faces-dev DIR] [--models DIR] [--boxes PEER.jsonl] [--dump PAIRS.tsv] [--upright yes|no]
//             [--lfw-dev DIR]
//
// For every picture of pairs.tsv and labels.json: decode (cv::imread, EXIF ignored), find the
// faces (the engine's detector; with --boxes, boxes recorded by the reference runner), take
// the first face, extract its feature with both alignments and estimate age and gender. Then
// prints, per alignment: the distance distributions of same/different pairs, the operating
// point (threshold), the logistic width (Platt fit), and the rates at score > 0.8 through the
// engine's ScoreMap; and the gender figures for a range of "unknown" bands.
// Pairs whose pictures give no face count as not accepted. --dump writes every pair's two
// distances (reference square, similarity) for a closer look. --upright yes takes every first
// face as upright whatever the detector says (all development photos are upright), to measure
// recognition apart from orientation mistakes.
// --lfw-dev adds LFW View 1's DevTrain pairs (the face nearest each picture's centre, product
// framing) and prints the operating point fitted on both sets together: the largest distance
// that accepts no faces-dev different pair and at most 0.1 % of all different pairs, what each
// set's same pairs keep there, and the logistic width over all pairs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/face/FaceEstimator.h"
#include "engine/face/FaceRecognizer.h"
#include "engine/face/ScoreMap.h"
#include "engine/detect/FaceDetector.h"
#include "tools/lfwdev/LfwDev.h"

namespace te = tamblet::engine;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What one picture gave. An empty optional means that step yielded nothing, and a picture without
// a face has no entry in the map at all.
struct Face {
    std::optional<te::Feature> reference, similarity;
    std::optional<te::AgeGender> ageGender;
};

// Both names are file stems, without folder or extension, the same keys that the maps of faces and
// boxes use.
struct Pair {
    std::string a, b;
    bool same;
};

// First face per picture from a reference-runner JSON-lines file (faces in score order).
std::map<std::string, cv::Rect> peerBoxes(const fs::path& file) {
    std::map<std::string, cv::Rect> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const json j = json::parse(line);
        // A picture skipped here is missing from the map and is later reported as having no face.
        if (!j.contains("faces") || j["faces"].empty()) continue;
        const auto& b = j["faces"][0]["box"];
        const double x = b["x"], y = b["y"], w = b["w"], h = b["h"];
        // The corners are rounded, not the size, so each edge lands on its nearest pixel: x 10.4
        // with w 20.3 runs from 10 to 31 and is 21 wide, where rounding w alone would give 20.
        const cv::Rect r(cv::Point(int(std::lround(x)), int(std::lround(y))),
                         cv::Point(int(std::lround(x + w)), int(std::lround(y + h))));
        // Keyed by stem, so a later line for the same stem replaces the earlier box.
        out[fs::path(j["image"].get<std::string>()).stem().string()] = r;
    }
    return out;
}

// Takes its own copy to sort, so callers may pass values in any order. An empty list gives NAN,
// which is printed as such.
double quantile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    // Picks the nearest measured value and does not interpolate. With 4 values the median is
    // floor(1.5 + 0.5) = 2, the upper of the two middle ones; with 5 values p95 is floor(3.8 +
    // 0.5) = 4, the largest.
    return v[static_cast<std::size_t>(std::min<double>(v.size() - 1, std::floor(q * (v.size() - 1) + 0.5)))];
}

// Logistic regression p(same | d) = 1 / (1 + exp((d - c) / w)) by Newton's method, with
// Platt's smoothed targets (N+ + 1) / (N+ + 2) and 1 / (N- + 2), which keep the fit finite
// when the classes do not overlap.
std::pair<double, double> plattFit(const std::vector<double>& d, const std::vector<int>& labels) {
    const double pos = double(std::count(labels.begin(), labels.end(), 1)), neg = double(labels.size()) - pos;
    std::vector<double> y(labels.size());
    // With 8 same and 18 different pairs the targets are 9 / 10 = 0.9 and 1 / 20 = 0.05. Fully
    // certain targets of 1 and 0 would drive the slope towards infinity on classes that do not
    // overlap.
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = labels[i] ? (pos + 1) / (pos + 2) : 1 / (neg + 2);
    // The starting point stands for a centre of 0.5 and a width of 0.1. The slope is negative
    // because a larger distance makes "same" less likely.
    double a = -10, b = 5;  // p = sigmoid(a d + b)
    for (int it = 0; it < 200; ++it) {
        double ga = 0, gb = 0, haa = 0, hab = 0, hbb = 0;
        for (std::size_t i = 0; i < d.size(); ++i) {
            const double p = 1 / (1 + std::exp(-(a * d[i] + b)));
            // e is the slope of the log loss in a d + b and s its curvature. The floor on s keeps
            // a pair's curvature above zero when p has reached 0 or 1 in rounding.
            const double e = p - y[i], s = std::max(p * (1 - p), 1e-12);
            ga += e * d[i];
            gb += e;
            haa += s * d[i] * d[i];
            hab += s * d[i];
            hbb += s;
        }
        // The step solves the 2 x 2 Newton system by its determinant. That is zero when all
        // distances are equal, as no slope can then be told from an offset; the fit stops there
        // with the last a and b. Otherwise all 200 rounds run, without a test for convergence.
        const double det = haa * hbb - hab * hab;
        if (std::abs(det) < 1e-18) break;
        a -= (hbb * ga - hab * gb) / det;
        b -= (haa * gb - hab * ga) / det;
    }
    // From a d + b = -(d - c) / w follow w = -1 / a and c = -b / a.
    return {-b / a, -1 / a};  // centre c and width w
}

// Sorts every pair into same or different and into measured or missing, then prints the distances,
// the threshold the data would allow, the logistic fit and the rates of the engine's own ScoreMap.
// Only the ScoreMap and the choice of feature depend on the alignment.
void reportAlignment(const char* name, te::Alignment alignment, const std::vector<Pair>& pairs,
                     const std::map<std::string, Face>& faces) {
    std::vector<double> same, diff, all;
    std::vector<int> labels;
    int sameMissing = 0, diffMissing = 0;
    const te::ScoreMap& map = te::ScoreMap::of(alignment);
    int sameAccepted = 0, diffAccepted = 0, sameTotal = 0, diffTotal = 0;
    for (const auto& p : pairs) {
        (p.same ? sameTotal : diffTotal)++;
        const auto fa = faces.find(p.a), fb = faces.find(p.b);
        const std::optional<te::Feature>* x = nullptr;
        const std::optional<te::Feature>* y = nullptr;
        if (fa != faces.end() && fb != faces.end()) {
            x = alignment == te::Alignment::Similarity ? &fa->second.similarity : &fa->second.reference;
            y = alignment == te::Alignment::Similarity ? &fb->second.similarity : &fb->second.reference;
        }
        // The pointers are null when a picture has no entry; the optionals behind them are empty
        // when extraction failed. Both cases count as missing.
        if (!x || !*x || !*y) {
            (p.same ? sameMissing : diffMissing)++;
            continue;
        }
        const double d = te::descriptorDistance((*x)->descriptor, (*y)->descriptor);
        (p.same ? same : diff).push_back(d);
        all.push_back(d);
        // Pushed together with the distance, so that all and labels stay parallel for plattFit.
        // The sorting below touches only same and diff.
        labels.push_back(p.same ? 1 : 0);
        if (map.score(d) > 0.8f) (p.same ? sameAccepted : diffAccepted)++;
    }
    std::sort(same.begin(), same.end());
    std::sort(diff.begin(), diff.end());
    std::printf("== %s alignment\n", name);
    std::printf("same pairs: %zu measured, %d without a face; distance min %.4f median %.4f p95 %.4f max %.4f\n", same.size(),
                sameMissing, same.empty() ? NAN : same.front(), quantile(same, 0.5), quantile(same, 0.95),
                same.empty() ? NAN : same.back());
    std::printf("different pairs: %zu measured, %d without a face; distance min %.4f p01 %.4f median %.4f max %.4f\n",
                diff.size(), diffMissing, diff.empty() ? NAN : diff.front(), quantile(diff, 0.01), quantile(diff, 0.5),
                diff.empty() ? NAN : diff.back());
    std::printf("nearest different pairs:");
    for (std::size_t i = 0; i < std::min<std::size_t>(5, diff.size()); ++i) std::printf(" %.4f", diff[i]);
    std::printf("\nfarthest same pairs:");
    for (std::size_t i = 0; i < std::min<std::size_t>(10, same.size()); ++i) std::printf(" %.4f", same[same.size() - 1 - i]);
    std::printf("\n");
    // Same-pair acceptance if the operating point sat just below the nearest different pair.
    if (!diff.empty()) {
        // lower_bound counts the same pairs strictly nearer than the nearest different pair. With
        // same distances 0.20, 0.30 and 0.45 and a nearest different pair at 0.40 the count is 2;
        // the gap then runs from 0.30 to 0.40, midway 0.35, half-width 0.05.
        const auto under = std::lower_bound(same.begin(), same.end(), diff.front()) - same.begin();
        std::printf("threshold just below the nearest different pair (%.4f): same pairs accepted %ld / %d = %.1f %%\n",
                    diff.front(), long(under), sameTotal, 100.0 * under / sameTotal);
        // The same acceptance with the widest margin on both sides: midway in the gap.
        if (under > 0)
            std::printf("gap from the farthest same pair below it (%.4f): midway %.4f, half-width %.4f\n", same[std::size_t(under) - 1],
                        (same[std::size_t(under) - 1] + diff.front()) / 2, (diff.front() - same[std::size_t(under) - 1]) / 2);
    }
    if (!all.empty()) {
        const auto [c, w] = plattFit(all, labels);
        std::printf("logistic fit p(same | d): centre %.4f width %.4f\n", c, w);
    }
    std::printf("ScoreMap{threshold %.4f, width %.4f}: score > 0.8 for same %d / %d = %.1f %% (TAR), different %d / %d = %.2f %% (FAR)\n\n",
                map.threshold, map.width, sameAccepted, sameTotal, 100.0 * sameAccepted / sameTotal, diffAccepted,
                diffTotal, 100.0 * diffAccepted / diffTotal);
}

// One pair's distance with its truth, the common form in which both photo sets are pooled.
struct Measured {
    double distance;
    bool same;
};

// The product framing's distances of faces-dev's pairs whose pictures both gave a feature.
std::vector<Measured> facesDevDistances(const std::vector<Pair>& pairs, const std::map<std::string, Face>& faces) {
    std::vector<Measured> out;
    for (const auto& p : pairs) {
        const auto fa = faces.find(p.a), fb = faces.find(p.b);
        if (fa == faces.end() || fb == faces.end() || !fa->second.similarity || !fb->second.similarity) continue;
        out.push_back({te::descriptorDistance(fa->second.similarity->descriptor, fb->second.similarity->descriptor), p.same});
    }
    return out;
}

// DevTrain's distances; a pair whose picture gives no central face is left out (counted).
std::vector<Measured> lfwDistances(const fs::path& dir, const fs::path& models, int& withoutFace) {
    tamblet::tools::LfwFaces faces(dir, models);
    std::vector<Measured> out;
    // The count is an output only: whatever the caller had in it is discarded.
    withoutFace = 0;
    for (const auto& p : tamblet::tools::readLfwPairs(dir / "pairsDevTrain.tsv")) {
        const auto& a = faces.of(p.a);
        const auto& b = faces.of(p.b);
        if (!a || !b) {
            ++withoutFace;
            continue;
        }
        out.push_back({te::descriptorDistance(a->feature.descriptor, b->feature.descriptor), p.same});
    }
    return out;
}

// Finds the largest distance limit that both rules on different pairs allow, then prints what same
// pairs survive at and below it, and a fit over both sets. devSame counts all same pairs of
// faces-dev, measured or not.
void reportPooled(const std::vector<Measured>& dev, int devSame, const std::vector<Measured>& lfw, int lfwWithoutFace) {
    std::vector<double> different, devDifferent;
    for (const auto* set : {&dev, &lfw})
        for (const Measured& m : *set)
            if (!m.same) different.push_back(m.distance);
    for (const Measured& m : dev)
        if (!m.same) devDifferent.push_back(m.distance);
    std::sort(different.begin(), different.end());
    std::sort(devDifferent.begin(), devDifferent.end());
    // The index is also the number of pairs let through: 2500 different pairs give 2, and a limit
    // at different[2], the third nearest, admits the two before it. Below 1000 pairs it is 0 and
    // none is admitted.
    const auto allowed = static_cast<std::size_t>(std::floor(0.001 * double(different.size())));
    // The smaller value wins, as both rules must hold: nothing from faces-dev's different pairs,
    // and no more than the allowed share of the pool.
    const double limit = std::min(devDifferent.front(), different[allowed]);
    std::printf("== operating point on faces-dev and lfw-dev DevTrain together (similarity)\n");
    std::printf("different pairs: %zu measured, nearest:", different.size());
    for (std::size_t i = 0; i < std::min<std::size_t>(6, different.size()); ++i) std::printf(" %.4f", different[i]);
    std::printf("\nlimit: below %.4f (no faces-dev different pair, at most %zu of all different pairs accepted)\n", limit, allowed);
    // The comparison is strict, as for the limit itself: a pair exactly at the threshold is not
    // accepted.
    const auto keep = [&](const std::vector<Measured>& set, double t) {
        long n = 0;
        for (const Measured& m : set) n += m.same && m.distance < t ? 1 : 0;
        return n;
    };
    // Counts measured pairs only, so DevTrain pairs without a central face are outside its
    // percentage and are printed beside it, while faces-dev's percentage includes its missing
    // ones.
    long lfwSame = 0;
    for (const Measured& m : lfw) lfwSame += m.same ? 1 : 0;
    // Steps down from the limit to show what a safety margin costs in same pairs: a limit of
    // 0.4000 is tried at 0.3999 first and at 0.3900 last.
    for (double t : {limit - 0.0001, limit - 0.002, limit - 0.004, limit - 0.006, limit - 0.008, limit - 0.01})
        std::printf("threshold %.4f: faces-dev same %ld / %d = %.1f %%, DevTrain same %ld / %ld = %.1f %% (%d pairs without a central face)\n",
                    t, keep(dev, t), devSame, 100.0 * keep(dev, t) / devSame, keep(lfw, t), lfwSame, 100.0 * keep(lfw, t) / double(lfwSame),
                    lfwWithoutFace);
    std::vector<double> all;
    std::vector<int> labels;
    for (const auto* set : {&dev, &lfw})
        for (const Measured& m : *set) {
            all.push_back(m.distance);
            labels.push_back(m.same ? 1 : 0);
        }
    // Every pair has equal weight, so the larger set has more say in the centre and width.
    const auto [c, w] = plattFit(all, labels);
    std::printf("logistic fit p(same | d) over both: centre %.4f width %.4f\n\n", c, w);
}

// Joins the labelled genders with the estimates by file stem, lists the probabilities of men and
// women, and counts the outcomes for bands of growing width around 0.5.
void reportGender(const json& labels, const std::map<std::string, Face>& faces) {
    struct Sample {
        float pMale;
        bool male;
    };
    std::vector<Sample> samples;
    for (const auto& img : labels["images"]) {
        // A picture whose gender is not given as text, such as null, has no truth to compare with
        // and is left out.
        if (!img["gender"].is_string()) continue;
        const auto f = faces.find(fs::path(img["file"].get<std::string>()).stem().string());
        if (f == faces.end() || !f->second.ageGender) continue;
        samples.push_back({f->second.ageGender->maleProbability, img["gender"] == "male"});
    }
    std::printf("== gender: %zu labelled pictures with a face\n", samples.size());
    // Ascending order makes the overlap easy to see: the lowest values of men against the highest
    // of women.
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.pMale < b.pMale; });
    std::printf("P(male) of men:  ");
    for (const auto& s : samples)
        if (s.male) std::printf(" %.3f", s.pMale);
    std::printf("\nP(male) of women:");
    for (const auto& s : samples)
        if (!s.male) std::printf(" %.3f", s.pMale);
    std::printf("\n");
    for (double half : {0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3}) {
        int right = 0, wrong = 0, unknown = 0;
        for (const auto& s : samples) {
            // The band's edges count as stated, because the test is strict. With half 0.1 a value
            // of 0.55 is unknown and 0.7 is read as male. With half 0 nothing is unknown, and
            // exactly 0.5 is read as male.
            if (std::abs(s.pMale - 0.5) < half) unknown++;
            else if ((s.pMale >= 0.5) == s.male) right++;
            else wrong++;
        }
        std::printf("unknown band %.2f..%.2f: right %d, wrong %d, unknown %d\n", 0.5 - half, 0.5 + half, right, wrong, unknown);
    }
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dev = fs::path(TAMBLET_SHARED_DIR) / "faces-dev";
    fs::path models = TAMBLET_MODEL_DIR;
    fs::path boxesFile, dumpFile, lfwDir;
    bool forceUpright = false;
    // Options come as name and value, hence the step of two; an unrecognised name ends the run
    // with status 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--faces-dev") dev = argv[i + 1];
        else if (opt == "--models") models = argv[i + 1];
        else if (opt == "--boxes") boxesFile = argv[i + 1];
        else if (opt == "--dump") dumpFile = argv[i + 1];
        else if (opt == "--upright") forceUpright = std::string(argv[i + 1]) == "yes";
        else if (opt == "--lfw-dev") lfwDir = argv[i + 1];
        else {
            std::cerr << "usage: calibrate [--faces-dev DIR] [--models DIR] [--boxes PEER.jsonl] [--dump PAIRS.tsv] [--upright yes|no]"
                         " [--lfw-dev DIR]\n";
            return 2;
        }
    }
    std::ifstream pairsIn(dev / "pairs.tsv"), labelsIn(dev / "labels.json");
    if (!pairsIn || !labelsIn) {
        std::cerr << "calibrate: no development photos at " << dev << "\n";
        return 1;
    }
    const json labels = json::parse(labelsIn);
    std::vector<Pair> pairs;
    std::string line;
    while (std::getline(pairsIn, line)) {
        std::istringstream ls(line);
        std::string a, b, kind;
        // The third field runs to the end of the line and only its beginning is compared, so text
        // after "same" does no harm; any other word makes a different pair. Lines with fewer than
        // three fields are skipped.
        if (std::getline(ls, a, '\t') && std::getline(ls, b, '\t') && std::getline(ls, kind))
            pairs.push_back({fs::path(a).stem().string(), fs::path(b).stem().string(), kind.rfind("same", 0) == 0});
    }

    std::map<std::string, cv::Rect> boxes;
    if (!boxesFile.empty()) boxes = peerBoxes(boxesFile);
    std::optional<te::FaceDetector> detector;
    // Built only when no boxes are given; the loop below uses the detector under the same
    // condition.
    if (boxesFile.empty()) detector.emplace(models, te::DetectorSettings{});  // the program's settings
    te::FaceRecognizer reference(models, te::Alignment::ReferenceSquare);
    te::FaceRecognizer similarity(models, te::Alignment::Similarity);
    te::FaceEstimator estimator(models);

    std::map<std::string, Face> faces;
    for (const auto& img : labels["images"]) {
        const fs::path file = dev / img["file"].get<std::string>();
        const std::string key = file.stem().string();
        // Pixels stay as stored, without EXIF turning, and a grey picture still arrives with three
        // channels.
        const cv::Mat bgr = cv::imread(file.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        // The label decides as well as the decoder: a picture labelled with another format is
        // skipped even if OpenCV can read it. Its pairs then count as missing.
        if (bgr.empty() || img["format"] != "jpeg") {
            std::printf("%s: not readable as JPEG, no face\n", key.c_str());
            continue;
        }
        std::optional<te::FaceRegion> region;
        if (!boxesFile.empty()) {
            const auto it = boxes.find(key);
            // br() is the corner just past the box, x + width and y + height. The boxes were read
            // without an orientation, so each is taken as upright.
            if (it != boxes.end()) region = te::makeRegion(it->second.x, it->second.y, it->second.br().x, it->second.br().y,
                                                           te::Orientation::Up, bgr.size());
        } else {
            const auto found = detector->detect(bgr);
            if (!found.empty()) {
                region = te::FaceRegion{found.front().box, found.front().orientation};
                // The turn is printed even when it is overridden, so detector mistakes stay
                // visible in a run with --upright yes.
                if (region->orientation != te::Orientation::Up) {
                    std::printf("%s: first face reported turned (orientation %d)%s\n", key.c_str(), int(region->orientation),
                                forceUpright ? ", taken as upright" : "");
                    if (forceUpright) region->orientation = te::Orientation::Up;
                }
            }
        }
        if (!region) {
            std::printf("%s: no face\n", key.c_str());
            continue;
        }
        Face f;
        // A face the engine refuses does not end the run. The fields set before the throw are kept
        // and the entry is stored all the same; reportAlignment then counts the pair as missing if
        // the feature it needs is empty.
        try {
            f.reference = reference.extract(bgr, *region);
            f.similarity = similarity.extract(bgr, *region);
            f.ageGender = estimator.estimate(bgr, {*region}).front();
        } catch (const te::FaceInputError& e) {
            std::printf("%s: %s\n", key.c_str(), e.what());
        }
        faces[key] = f;
    }
    std::printf("\n%zu pairs (%ld same)\n\n", pairs.size(),
                long(std::count_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.same; })));
    if (!dumpFile.empty()) {
        std::ofstream out(dumpFile);
        for (const auto& p : pairs) {
            const auto fa = faces.find(p.a), fb = faces.find(p.b);
            if (fa == faces.end() || fb == faces.end() || !fa->second.reference || !fb->second.reference) continue;
            out << p.a << '\t' << p.b << '\t' << (p.same ? "same" : "different") << '\t'
                << te::descriptorDistance(fa->second.reference->descriptor, fb->second.reference->descriptor) << '\t'
                << te::descriptorDistance(fa->second.similarity->descriptor, fb->second.similarity->descriptor) << '\n';
        }
    }
    // Both reports use the same pictures, regions and pairs, so a difference between them comes
    // from the alignment and its ScoreMap.
    reportAlignment("reference square", te::Alignment::ReferenceSquare, pairs, faces);
    reportAlignment("similarity", te::Alignment::Similarity, pairs, faces);
    if (!lfwDir.empty()) {
        int withoutFace = 0;
        const auto lfw = lfwDistances(lfwDir, models, withoutFace);
        // Counts every same pair of the list, also those without a face, so that missing faces
        // lower the share kept in the pooled report.
        const int devSame = int(std::count_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.same; }));
        reportPooled(facesDevDistances(pairs, faces), devSame, lfw, withoutFace);
    }
    reportGender(labels, faces);
    return 0;
}
