// int8ranges: the int8 activation ranges of every net, as the engine builds them in
// (engine/graph/int8-ranges.json).
//
//   int8ranges [--shared DIR] [--models DIR] [--demo DIR] > engine/graph/int8-ranges.json
//
// Runs the detector (all its passes and its second opinion), the landmarks, the descriptor and
// age/gender in fp32 on every face of the development pictures: the demo photos, faces-dev (and
// its pictures turned by 90, 180 and 270 degrees), fairface-dev, negatives-dev, groups-dev and
// every tenth picture of lfw-dev, in a fixed order, and prints what each tensor of the nets that
// run in int8 ranged over. The same pictures give the same file.
//
// Which nets: those whose task figures hold in int8 against fp32, measured one net at a time
// (TAMBLET_INT8_RANGES naming a table of that net alone) on a processor with VNNI (u8 at
// 0..255; with AVX2 alone u8 keeps to 0..127, measured again there): the faces found and their
// boxes, stated gender and age (devfigures --agree int8), faces-dev's TAR and FAR at 0.8
// (calibrate), lfw-dev's DevTest accuracy (verifyfigures) and the turned copies.
// - the descriptor, with its last 8 recorded tensors (the ends of its 256-channel stage, 4 and
//   2 px wide, and its pooling: a small share of its work) float, so the layers reading them:
//   TAR 134 of 140 and FAR 0 of 380 as fp32 (both alignments), lfw-dev DevTest accuracy 98.40 %
//   as fp32; int8 throughout loses a same pair (133 of 140), with its first layers float too
//   the other alignment accepts a different pair;
// - not the SSD: int8 changes 58 of the first 276 pictures (groups-dev 32, fairface-dev 24),
//   and bf16 with its picture-side layer and heads fp32 still changes 4; 33 of its 48 ranges
//   are relu6's [0, 6], reached, so a percentile clip of the ranges has little to take;
// - not the tiny detector: faces-dev changes 2 pictures;
// - not the object net: fairface-dev changes 164 faces, and int8 is slower than bf16 here;
// - not the landmarks: the figures hold, but int8 is slower than fp32 for a net this small.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/detect/FaceDetector.h"
#include "engine/face/FaceEstimator.h"
#include "engine/face/FaceRecognizer.h"
#include "engine/graph/ActivationRanges.h"
#include "engine/graph/Precision.h"

namespace te = tamblet::engine;
namespace fs = std::filesystem;

namespace {

const std::vector<te::RangeRecording::Net> kInt8Nets = {{"face_recognition_model", 8}};

bool isPicture(const fs::path& p) {
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e == ".jpg" || e == ".jpeg" || e == ".png";
}

// Every picture below `dir`, sorted; each `step`-th one.
std::vector<fs::path> picturesIn(const fs::path& dir, std::size_t step = 1) {
    std::vector<fs::path> all;
    if (!fs::is_directory(dir)) {
        std::fprintf(stderr, "int8ranges: %s is missing, skipped\n", dir.c_str());
        return all;
    }
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && isPicture(e.path())) all.push_back(e.path());
    std::sort(all.begin(), all.end());
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < all.size(); i += step) out.push_back(all[i]);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path shared = TAMBLET_SHARED_DIR, models = TAMBLET_MODEL_DIR, demo = TAMBLET_DEMO_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--shared") shared = argv[i + 1];
        else if (opt == "--models") models = argv[i + 1];
        else if (opt == "--demo") demo = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: int8ranges [--shared DIR] [--models DIR] [--demo DIR]\n");
            return 2;
        }
    }
    te::setDefaultPrecision(te::Precision::Fp32);
    const te::RangeRecording recording;
    te::FaceDetector detector(models, te::DetectorSettings{});
    te::FaceRecognizer recognizer(models);
    te::FaceEstimator estimator(models);

    std::size_t pictures = 0, faces = 0;
    const auto look = [&](const cv::Mat& bgr) {
        ++pictures;
        for (const te::DetectedFace& f : detector.detect(bgr)) {
            const te::FaceRegion region{f.box, f.orientation};
            try {
                estimator.estimate(bgr, {region});
                recognizer.extract(bgr, region);
            } catch (const te::FaceInputError&) {
                // a face the landmarks cannot place has no feature
            }
            ++faces;
        }
    };
    const auto lookAll = [&](const std::vector<fs::path>& files, bool turned) {
        for (const fs::path& file : files) {
            const cv::Mat bgr = cv::imread(file.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
            if (bgr.empty()) continue;
            look(bgr);
            if (!turned) continue;
            for (const auto turn : {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE}) {
                cv::Mat t;
                cv::rotate(bgr, t, turn);
                look(t);
            }
        }
    };
    lookAll(picturesIn(demo), false);
    lookAll(picturesIn(shared / "faces-dev"), true);
    lookAll(picturesIn(shared / "fairface-dev"), false);
    lookAll(picturesIn(shared / "negatives-dev"), false);
    lookAll(picturesIn(shared / "groups-dev"), false);
    lookAll(picturesIn(shared / "lfw-dev", 10), false);
    std::fprintf(stderr, "int8ranges: %zu pictures, %zu faces\n", pictures, faces);
    std::fputs(recording.toJson(kInt8Nets).c_str(), stdout);
    return 0;
}
