#pragma once
// FaceDetector: the faces of one 24-bit BGR picture, as the detection library reports them.
//
// Promise
// - Boxes in picture pixels (integers, right/bottom exclusive), clipped to the picture, never
//   empty. Each face carries how it lies (Orientation, the libraries' codes) and its score.
// - Faces whose box's longer side is below (longer picture side / scale) are not reported.
// - At most maxFaces faces: the most confident ones; reported largest (box area) first.
// - Priority Only*: faces of that orientation only. AllUprightFirst: upright faces, then faces
//   found only on copies turned by 90, 270 and 180 degrees.
//
// Passes. Each is the SSD-MobileNetV1 at 512 x 512 (~31 ms on 2 threads; a batch of four
// ~120 ms). Turned copies are sampled straight from the picture (no copy), padded like the
// upright one, so a turned photo gives exactly the faces of the upright photo.
// 1. Primary pass: the picture in the primary orientation (upright for AllUprightFirst).
// 2. If it found faces and all orientations are allowed: an orientation probe with the tiny
//    detector (320 x 320, the four orientations in one batch, ~13 ms) sums its face scores
//    per orientation; a turned copy gets an SSD pass when its sum reaches 0.8 of the upright
//    one. The SSD alone cannot tell: it also scores many upside-down or sideways faces above
//    0.9 upright. Upright photos with faces cost the primary pass and the probe; photos whose
//    probe hesitates (about one in three group photos) one or two passes more.
// 3. If it found nothing: the probe, then one batch with the turned copies in which the probe
//    sees any face, plus two "tight crop" inputs: the picture centred on a zero canvas with a
//    margin of 0.35 of its longer side, in every allowed orientation tiled 2 x 2, and in the
//    primary orientation at full size. The SSD misses most faces that fill the picture (ID
//    photos, avatars, face crops), and so does the probe; with the margin the SSD finds them.
//    Faces from these inputs must be large (>= 1/4 of the picture's longer side), mostly on
//    the picture, and score > 0.2. A picture without faces therefore costs three SSD inputs
//    and the probe, a turned photo one or two inputs more.
// Faces from turned copies need a score > 0.6 (0.5 upright): turned copies show more false
// faces. Merge: scores saturate near 1 for upright and upside-down faces alike, so orientations
// compete on the class logits, upright with a head start of 1 (3 on the tight-crop input). A
// face from another pass overlapping a kept one (IoU > 0.3) is that face. Then the picture's
// orientation (largest summed logit) wins for every face that its pass also saw; a face lying
// otherwise stays only with a score >= 0.8.
// Limits (measured): the probe misses about 1 turned single portrait in 30 (reported upright);
// faces below ~1/16 of the longer side are rarely found whatever the scale (the SSD's input
// is 512 pixels); faces cut by the picture's edge are often missed.
//
// Errors: std::invalid_argument for out-of-range settings or an invalid picture view;
// ModelError from the constructor. One instance is not safe for concurrent use.
#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/EngineApi.h"
#include "engine/FaceRegion.h"

namespace tamblet::engine {

class SsdDetector;
class TinyDetector;

enum class OrientationPriority { Only0 = 1, Only90 = 2, Only270 = 3, Only180 = 4, AllUprightFirst = 5 };

struct DetectorSettings {
    OrientationPriority priority = OrientationPriority::AllUprightFirst;
    int scale = 16;     // 2..32
    int maxFaces = 10;  // 1..100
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

class TAMBLET_ENGINE_API FaceDetector {
public:
    // Throws ModelError when the SSD or tiny model is missing or corrupt, std::invalid_argument
    // when a setting is out of range.
    FaceDetector(const std::filesystem::path& modelDir, DetectorSettings settings);
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    std::vector<DetectedFace> detect(const PictureView& picture);
    std::vector<DetectedFace> detect(const cv::Mat& bgr);  // CV_8UC3

    const DetectorSettings& settings() const { return settings_; }
    // How many SSD and tiny inputs the last detect() ran (for benchmarks and tests of the plan).
    int lastSsdInputs() const { return lastSsdInputs_; }
    int lastTinyInputs() const { return lastTinyInputs_; }

private:
    DetectorSettings settings_;
    std::unique_ptr<SsdDetector> ssd_;
    std::unique_ptr<TinyDetector> probe_;
    int lastSsdInputs_ = 0;
    int lastTinyInputs_ = 0;
};

}  // namespace tamblet::engine
