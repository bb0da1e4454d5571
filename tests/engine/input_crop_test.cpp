// The per-face nets' crop input: legacy TF resize, centred/after zero padding, isolated crops,
// clipping of float boxes, and the one-pass crop input against the step-by-step pipeline.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "engine/input/CropInput.h"

namespace te = tamblet::engine;

namespace {

// The result is a single row with one float channel, so a resize to height 1 interpolates along x
// alone and expected values can be worked out by hand.
cv::Mat row(std::initializer_list<float> v) {
    cv::Mat m(1, static_cast<int>(v.size()), CV_32F);
    int i = 0;
    for (float x : v) m.at<float>(0, i++) = x;
    return m;
}

// fillCropInput() into a fresh buffer of size x size x 3 floats.
std::vector<float> cropInput(const cv::Mat& bgr, const cv::Rect& crop, int size, te::PadMode mode) {
    // Widening size first makes the whole product std::size_t arithmetic instead of int.
    std::vector<float> out(static_cast<std::size_t>(size) * size * 3);
    te::fillCropInput(bgr, crop, size, mode, te::kFaceNetNorm, out.data());
    return out;
}

// The fixed seed repeats the same pixels on every run. The upper bound 256 is exclusive, so bytes
// cover 0 to 255.
cv::Mat randomPicture(cv::Size size, int seed) {
    cv::Mat m(size, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

}  // namespace

TEST(LegacyResize, MatchesTfWithoutHalfPixelOffset) {
    // tf.image.resizeBilinear(alignCorners=false, halfPixelCenters=false) on known rows.
    cv::Mat down = te::resizeLegacyBilinear(row({0, 10, 20, 30}), {2, 1});
    // The scale is 4 / 2 = 2, so output 1 reads source position 2 exactly, giving 20. With
    // half-pixel centres it would read 2.5 and give 25.
    EXPECT_FLOAT_EQ(down.at<float>(0, 0), 0.f);
    EXPECT_FLOAT_EQ(down.at<float>(0, 1), 20.f);
    // Here the scale is 0.5 and the positions are 0, 0.5, 1 and 1.5. The last has no right
    // neighbour, so index 1 is used twice and the value stays 10.
    cv::Mat up = te::resizeLegacyBilinear(row({0, 10}), {4, 1});
    const float want[4] = {0, 5, 10, 10};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(up.at<float>(0, i), want[i]) << i;
}

TEST(PadToSquare, PutsTheOddPixelAfterWhenCentred) {
    struct Case {
        cv::Size crop;
        te::PadMode mode;
        cv::Point before;
    } cases[] = {
        {{4, 9}, te::PadMode::Centred, {2, 0}},   // d = 5: 2 before, 3 after
        {{9, 4}, te::PadMode::Centred, {0, 2}},
        {{6, 10}, te::PadMode::Centred, {2, 0}},  // d = 4: 2 and 2
        {{9, 4}, te::PadMode::After, {0, 0}},
        {{5, 5}, te::PadMode::Centred, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(te::padOffset(c.crop, c.mode), c.before) << c.crop;
        cv::Mat content(c.crop, CV_8UC3, cv::Scalar(7, 8, 9));
        cv::Mat sq = te::padToSquare(content, c.mode);
        ASSERT_EQ(sq.rows, std::max(c.crop.width, c.crop.height));
        // No content byte is zero, so zero bytes can only be padding: for the 4x9 crop, 81 * 3 -
        // 36 * 3 = 135. countNonZero takes one channel, hence the reshape.
        EXPECT_EQ(cv::countNonZero(sq.reshape(1) == 0), sq.total() * 3 - content.total() * 3);
        EXPECT_EQ(sq.at<cv::Vec3b>(c.before), cv::Vec3b(7, 8, 9));
    }
}

TEST(ClipFloor, ClipsToThePictureAndFloors) {
    const cv::Size pic(100, 80);
    struct Case {
        cv::Rect2d box;
        cv::Rect want;
    } cases[] = {
        {{10.7, 20.2, 30.9, 40.5}, {10, 20, 30, 40}},   // x'=10.7 w'=30.9 -> floor each
        {{-5.5, -3.0, 20.0, 10.0}, {0, 0, 14, 7}},      // starts left/above
        {{90.5, 70.5, 50.0, 50.0}, {90, 70, 9, 9}},     // runs past right/bottom
        {{150.0, 10.0, 10.0, 10.0}, {150, 10, -50, 10}},  // wholly right: empty
    };
    // Clipping comes before flooring: from 90.5 to the edge at 100 leaves 9.5, hence 9, whereas
    // flooring the start first would leave 10. A box wholly outside keeps its negative width, 100
    // - 150 = -50, which cv::Rect counts as empty.
    for (const auto& c : cases) EXPECT_EQ(te::clipFloor(c.box, pic), c.want) << c.box;
}

TEST(CropInput, EqualsTheStepByStepPipelineAndReadsOnlyTheCrop) {
    const cv::Mat pic = randomPicture({60, 50}, 1);
    const te::InputNorm& norm = te::kFaceNetNorm;
    // A tall crop inside the picture, the whole picture, and a wide crop touching the right edge
    // (40 + 20 = 60).
    for (const cv::Rect crop : {cv::Rect(5, 7, 23, 30), cv::Rect(0, 0, 60, 50), cv::Rect(40, 3, 20, 9)}) {
        for (te::PadMode mode : {te::PadMode::Centred, te::PadMode::After}) {
            // With longest sides of 30, 60 and 20, size 112 enlarges every crop and 17 shrinks
            // every one.
            for (int size : {112, 17}) {
                const std::vector<float> input = cropInput(pic, crop, size, mode);
                // Reference: isolated copy -> pad -> resize -> normalise, per channel; NHWC, R, G, B.
                cv::Mat resized = te::resizeLegacyBilinear(te::padToSquare(pic(crop).clone(), mode), {size, size});
                double worst = 0;
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                        for (int ch = 0; ch < 3; ++ch) {
                            // The picture is stored B, G, R, so 2 - ch picks the channel while
                            // norm takes the R, G, B index.
                            const float v = norm(ch, resized.at<cv::Vec3f>(y, x)[2 - ch]);
                            worst = std::max(worst, double(std::abs(v - input[(static_cast<std::size_t>(y) * size + x) * 3 + ch])));
                        }
                EXPECT_LT(worst, 1e-6) << crop << " size " << size;
            }
        }
    }
    // Pixels around the crop must not leak in (copyMakeBorder without BORDER_ISOLATED would).
    cv::Mat bright = pic.clone();
    const cv::Rect crop(10, 10, 20, 30);
    cv::Mat inner = pic(crop).clone();
    bright.setTo(cv::Scalar::all(255));
    inner.copyTo(bright(crop));
    // Centred padding adds five columns on each side of this 20x30 crop. Were they read from the
    // picture, one input would see noise and the other 255, so exact equality shows they are not.
    EXPECT_EQ(cropInput(pic, crop, 112, te::PadMode::Centred), cropInput(bright, crop, 112, te::PadMode::Centred));
}

TEST(CropInput, RefusesCropsOutsideThePictureAndEmptySizes) {
    const cv::Mat pic = randomPicture({20, 20}, 2);
    EXPECT_THROW(cropInput(pic, {15, 0, 10, 10}, 8, te::PadMode::Centred), std::invalid_argument);
    EXPECT_THROW(cropInput(pic, {0, 0, 0, 10}, 8, te::PadMode::Centred), std::invalid_argument);
    EXPECT_THROW(cropInput(pic, {-1, 0, 5, 5}, 8, te::PadMode::Centred), std::invalid_argument);
    float unused[3];
    // Called directly because cropInput would pass the data pointer of an empty vector for size 0;
    // here the buffer is real and only the size is invalid.
    EXPECT_THROW(te::fillCropInput(pic, {0, 0, 5, 5}, 0, te::PadMode::Centred, te::kFaceNetNorm, unused), std::invalid_argument);
}
