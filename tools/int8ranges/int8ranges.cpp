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
// Which nets: those whose task figures hold in int8 against fp32 (the faces found and their
// boxes, stated gender and age on the development sets; tools/agreement), measured one net at
// a time with symmetric per-tensor activation scales:
// - the SSD, the landmarks and age/gender shift the stated gender of fairface-dev's central
//   faces by 2 to 8 points (at most 1 allowed), also with the SSD's picture-side layers float;
// - the tiny detector, the orientation probe, turns a demo face crop sideways and loses 6 of
//   fairface-dev's turned copies;
// - the object net loses faces (80 of 144 central faces) and is no faster in int8.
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

const std::vector<std::string> kInt8Nets = {};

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
