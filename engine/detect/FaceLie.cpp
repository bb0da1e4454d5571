/*
 * Turns a face's 68 landmarks into one number for how far their shape is from an upright face's,
 * then chooses between orientations by those numbers. The points are centred and scaled first, so
 * only rotation is left to fit. A caller needs a misfit for the claimed orientation and for each
 * rival before the choice can be made; neither step keeps any state.
 */
#include "engine/detect/FaceLie.h"

#include <cmath>
#include <limits>

#include "engine/detect/DetectRules.h"
#include "engine/detect/DetectSteps.h"

namespace tamblet::engine::detect {

namespace {

using Shape = std::array<cv::Point2d, 68>;

// The landmark net's points on the upright faces of our development photos (faces-dev, one face
// each), each shape centred and scaled to unit RMS radius, averaged, normalised again. iBUG order.
constexpr std::array<std::array<double, 2>, 68> kUprightShape{{
    {-1.3876, -0.6567}, {-1.3392, -0.2868}, {-1.2698, 0.0588},  {-1.1958, 0.3535},  {-1.0811, 0.6849},  {-0.8955, 0.9333},
    {-0.6719, 1.1044},  {-0.3807, 1.2880},  {0.0479, 1.3874},   {0.4655, 1.2652},   {0.7255, 1.0874},   {0.9290, 0.9143},
    {1.1009, 0.6373},   {1.2175, 0.3079},   {1.2685, -0.0067},  {1.3207, -0.3382},  {1.3294, -0.6954},  {-1.1055, -0.9752},
    {-0.9444, -1.0904}, {-0.7420, -1.1222}, {-0.5489, -1.1048}, {-0.3756, -1.0439}, {0.3306, -1.0521},  {0.4966, -1.1168},
    {0.6848, -1.1513},  {0.9018, -1.1248},  {1.0553, -1.0269},  {-0.0185, -0.6567}, {-0.0101, -0.4088}, {-0.0076, -0.1776},
    {-0.0130, 0.0269},  {-0.2222, 0.1405},  {-0.1259, 0.1809},  {-0.0009, 0.2037},  {0.1279, 0.1661},   {0.2262, 0.1395},
    {-0.8349, -0.7089}, {-0.7159, -0.7576}, {-0.5450, -0.7620}, {-0.3853, -0.6768}, {-0.5171, -0.6183}, {-0.7031, -0.6303},
    {0.3446, -0.6920},  {0.5019, -0.7876},  {0.6820, -0.7873},  {0.7966, -0.7234},  {0.6748, -0.6441},  {0.4914, -0.6543},
    {-0.5066, 0.5468},  {-0.3283, 0.4717},  {-0.1072, 0.4212},  {0.0086, 0.4394},   {0.1168, 0.4096},   {0.3589, 0.4702},
    {0.5504, 0.5286},   {0.3557, 0.6879},   {0.1956, 0.7726},   {0.0200, 0.8000},   {-0.1405, 0.7818},  {-0.3178, 0.7140},
    {-0.4830, 0.5489},  {-0.1581, 0.5263},  {0.0096, 0.5270},   {0.1716, 0.5287},   {0.5088, 0.5284},   {0.1777, 0.6187},
    {0.0224, 0.6421},   {-0.1366, 0.6339},
}};

// Centred and scaled to unit RMS radius; false when the points have no extent.
bool normalised(Shape& s) {
    // Works in place: on failure the points are already centred but not scaled, so the caller must
    // drop them.
    cv::Point2d centre;
    for (const auto& p : s) centre += p;
    centre *= 1.0 / static_cast<double>(s.size());
    double sum = 0;
    for (auto& p : s) {
        p -= centre;
        sum += p.dot(p);
    }
    const double radius = std::sqrt(sum / static_cast<double>(s.size()));
    // Written as a negated comparison so that a NaN radius fails too; it also keeps the division
    // below away from zero.
    if (!(radius > 1e-9) || !std::isfinite(radius)) return false;
    for (auto& p : s) p *= 1 / radius;
    return true;
}

}  // namespace

double landmarkMisfit(const Landmarks68& points) {
    Shape s = points.pt;
    // Infinity loses every "less than" test in betterLie, so an unusable orientation can't win
    // there.
    if (!points.allFinite() || !normalised(s)) return std::numeric_limits<double>::infinity();
    // The rotation that best maps the upright shape onto the points (both unit RMS radius).
    double cross = 0, dot = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const cv::Point2d m(kUprightShape[i][0], kUprightShape[i][1]);
        cross += m.x * s[i].y - m.y * s[i].x;
        dot += m.x * s[i].x + m.y * s[i].y;
    }
    // The summed cross and dot products give the least-squares angle directly, without a search.
    // If each point is its model point turned a quarter, (1, 0) to (0, 1), dot sums to 0, cross is
    // positive and the angle is 90 degrees. A tilt of the whole face therefore adds nothing to the
    // misfit.
    const double angle = std::atan2(cross, dot), c = std::cos(angle), sn = std::sin(angle);
    double sum = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const cv::Point2d m(kUprightShape[i][0], kUprightShape[i][1]);
        const cv::Point2d d = s[i] - cv::Point2d(c * m.x - sn * m.y, sn * m.x + c * m.y);
        sum += d.dot(d);
    }
    return std::sqrt(sum / static_cast<double>(s.size()));
}

std::optional<Orientation> betterLie(const std::array<double, 4>& misfits, Orientation claimed) {
    const double own = misfits[static_cast<std::size_t>(rankOf(claimed))];
    // A claim that fits well enough stands, even where another orientation fits better still.
    if (own <= rules::kWellFit) return std::nullopt;
    std::optional<Orientation> best;
    // Starting at the limit makes it a strict upper bound for the first rival; after that each
    // must beat the best so far, so on a tie the earlier in kOrientations stays.
    double bestMisfit = rules::kClearFit;
    for (std::size_t k = 0; k < kOrientations.size(); ++k) {
        if (kOrientations[k] == claimed) continue;
        if (misfits[k] < bestMisfit && misfits[k] < rules::kClearlyBetterFit * own) {
            best = kOrientations[k];
            bestMisfit = misfits[k];
        }
    }
    return best;
}

}  // namespace tamblet::engine::detect
