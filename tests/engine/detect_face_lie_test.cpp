// How a face lies by its landmarks: the misfit to the upright shape ignores where the points
// are, how large and how turned; the rule of when the landmarks overrule a claimed orientation.
// (What the rule gives on turned photos is the detector's test.)
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <opencv2/imgcodecs.hpp>

#include "engine/detect/FaceDetector.h"
#include "engine/detect/FaceLie.h"
#include "engine/graph/Weights.h"
#include "engine/nets/LandmarkNet.h"

using namespace tamblet::engine;
using namespace tamblet::engine::detect;
namespace fs = std::filesystem;

namespace {

// Takes real landmarks from a demo photo, through the face detector and then the landmark net, and
// requires landmarkMisfit to stay the same when those points are rotated, scaled and shifted.
// Collapsed or NaN points must give infinity, and betterLie is fed hand-written misfits, so those
// tests need neither photo nor model. The net is a function-local static: its weights load at the
// first call and later calls share it.
LandmarkNet& landmarkNet() {
    static LandmarkNet net(WeightSet::load(TAMBLET_MODEL_DIR, LandmarkNet::kModelName));
    return net;
}

// The landmarks of a face region seen as `o`, in the upright view's pixels.
Landmarks68 landmarksAs(const cv::Mat& photo, const cv::Rect& box, Orientation o) {
    // The face rectangle belongs to the view's own image, so the two must come from the same view
    // and not be mixed with the photo's coordinates.
    const UprightView view = uprightView(photo, FaceRegion{box, o});
    return landmarkNet().detect(view.image, view.face, LandmarkDecode::Exact);
}

cv::Mat demo(int i) {
    // Ignoring the orientation tag keeps the pixels as stored. An unreadable file gives an empty
    // image, which the caller has to check.
    return cv::imread((fs::path(TAMBLET_DEMO_DIR) / ("sample" + std::to_string(i) + ".jpg")).string(),
                      cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

}  // namespace

TEST(LandmarkMisfit, IgnoresPlaceSizeAndTurnOfThePoints) {
    const cv::Mat photo = demo(1);
    ASSERT_FALSE(photo.empty());
    const auto faces = FaceDetector(TAMBLET_MODEL_DIR, DetectorSettings{}).detect(photo);
    ASSERT_FALSE(faces.empty());
    const Landmarks68 points = landmarksAs(photo, faces[0].box, Orientation::Up);
    const double misfit = landmarkMisfit(points);
    struct Move {
        double angle, scale;
        cv::Point2d shift;
    };
    // Angles are in radians: 1.2 is about 69 degrees, -2.5 about -143.
    for (const Move m : {Move{0, 3, {0, 0}}, Move{0, 0.1, {500, -20}}, Move{1.2, 1, {0, 0}}, Move{-2.5, 7, {-30, 44}}}) {
        Landmarks68 moved;
        for (std::size_t i = 0; i < points.pt.size(); ++i) {
            const cv::Point2d p = points.pt[i];
            // Rotates about the origin, then scales, then shifts, so the shift itself is not
            // scaled: with the second move (100, 200) becomes (510, 0).
            moved.pt[i] = cv::Point2d(std::cos(m.angle) * p.x - std::sin(m.angle) * p.y, std::sin(m.angle) * p.x + std::cos(m.angle) * p.y) * m.scale + m.shift;
        }
        EXPECT_NEAR(landmarkMisfit(moved), misfit, 1e-9) << "angle " << m.angle << " scale " << m.scale;
    }
}

TEST(LandmarkMisfit, PointsWithoutExtentOrNotFiniteFitNothing) {
    Landmarks68 collapsed;
    for (auto& p : collapsed.pt) p = {12, 34};
    EXPECT_EQ(landmarkMisfit(collapsed), std::numeric_limits<double>::infinity());
    Landmarks68 broken;
    // The spread-out points have an extent, so the single NaN below is what makes the result
    // infinite.
    for (std::size_t i = 0; i < broken.pt.size(); ++i) broken.pt[i] = {double(i), double(i % 7)};
    broken.pt[30].x = std::nan("");
    EXPECT_EQ(landmarkMisfit(broken), std::numeric_limits<double>::infinity());
}

TEST(BetterLie, LandmarksOverruleOnlyAClearlyWorseClaim) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::array<double, 4> misfits;  // up, 90, 270, 180
        Orientation claimed;
        std::optional<Orientation> expected;
    };
    // A smaller misfit alone does not overrule: in the first row 0.01 loses to a claim of 0.05,
    // and in the fourth 0.25 is half the claim's 0.5 yet still too poor a fit.
    const Case cases[] = {
        {"the claim fits well", {0.05, 0.01, 0.5, 0.5}, Orientation::Up, std::nullopt},
        {"another fits clearly better", {0.3, 0.5, 0.5, 0.1}, Orientation::Up, Orientation::Rot180},
        {"better, but not by enough", {0.3, 0.19, 0.5, 0.5}, Orientation::Up, std::nullopt},
        {"better by enough, but not a good fit", {0.5, 0.25, 0.6, 0.6}, Orientation::Up, std::nullopt},
        {"the best of two better ones", {0.5, 0.15, 0.6, 0.1}, Orientation::Up, Orientation::Rot180},
        {"a turned claim overruled by upright", {0.12, 0.4, 0.6, 0.6}, Orientation::Rot90, Orientation::Up},
        {"no landmarks in the claimed view", {inf, 0.1, 0.6, 0.6}, Orientation::Up, Orientation::Rot90},
        {"no landmarks anywhere", {inf, inf, inf, inf}, Orientation::Up, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(betterLie(c.misfits, c.claimed), c.expected) << c.what;
}
