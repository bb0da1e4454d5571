// Face regions from the libraries' rectangles (64-bit edge arithmetic, clipping, refusals) and
// the upright views the nets see for each orientation code.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/face/FaceRegion.h"

namespace te = tamblet::engine;

TEST(MakeRegion, ClipsPartlyOutsideAndRefusesEmptyOrOutside) {
    const cv::Size pic(640, 480);
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::int32_t l, t, r, b;
        bool ok;
        cv::Rect want;
    } cases[] = {
        {10, 20, 110, 140, true, {10, 20, 100, 120}},
        {-50, -30, 60, 40, true, {0, 0, 60, 40}},          // partly left/above
        {600, 400, 900, 700, true, {600, 400, 40, 80}},    // partly right/below
        {lo, lo, hi, hi, true, {0, 0, 640, 480}},          // would overflow in 32 bits
        {10, 10, 10, 50, false, {}},                       // zero width
        {10, 50, 60, 50, false, {}},                       // zero height
        {60, 10, 10, 50, false, {}},                       // negative width
        {640, 0, 700, 100, false, {}},                     // wholly right (right edge exclusive)
        {-100, 0, 0, 100, false, {}},                      // wholly left
        {0, 480, 100, hi, false, {}},                      // wholly below
    };
    for (const auto& c : cases) {
        if (c.ok) {
            const te::FaceRegion r = te::makeRegion(c.l, c.t, c.r, c.b, te::Orientation::Up, pic);
            EXPECT_EQ(r.rect, c.want) << c.l << "," << c.t << "," << c.r << "," << c.b;
        } else {
            try {
                te::makeRegion(c.l, c.t, c.r, c.b, te::Orientation::Up, pic);
                ADD_FAILURE() << "accepted " << c.l << "," << c.t << "," << c.r << "," << c.b;
            } catch (const te::FaceInputError& e) {
                EXPECT_EQ(e.kind(), te::FaceInputError::InvalidRegion);
            }
        }
    }
}

TEST(UprightView, TurnsTheRegionUprightForEveryOrientation) {
    cv::Mat pic(90, 120, CV_8UC3);
    cv::randu(pic, cv::Scalar::all(0), cv::Scalar::all(256));
    struct Case {
        te::Orientation orientation;
        int rotateCode;  // how the region's pixels must appear in the view; -1: unchanged
    } cases[] = {
        {te::Orientation::Up, -1},
        {te::Orientation::Rot90, cv::ROTATE_90_CLOCKWISE},
        {te::Orientation::Rot270, cv::ROTATE_90_COUNTERCLOCKWISE},
        {te::Orientation::Rot180, cv::ROTATE_180},
    };
    // Regions in the middle and touching each border, so the context is clipped differently.
    for (const cv::Rect rect : {cv::Rect(40, 30, 25, 17), cv::Rect(0, 0, 30, 20), cv::Rect(95, 70, 25, 20)}) {
        for (const auto& c : cases) {
            const te::UprightView v = te::uprightView(pic, {rect, c.orientation});
            ASSERT_TRUE((v.face & cv::Rect(0, 0, v.image.cols, v.image.rows)) == v.face);
            cv::Mat want = pic(rect);  // (cv::rotate into a same-sized view would work in place)
            if (c.rotateCode >= 0) cv::rotate(pic(rect), want = cv::Mat(), c.rotateCode);
            EXPECT_EQ(cv::norm(v.image(v.face), want, cv::NORM_INF), 0.0) << rect << " orientation " << int(c.orientation);
            // The context around the face turns with it: the whole view is a window of the
            // turned picture, placed so that the faces coincide.
            cv::Mat turned = pic;
            if (c.rotateCode >= 0) cv::rotate(pic, turned = cv::Mat(), c.rotateCode);
            cv::Mat marks(pic.size(), CV_8U, cv::Scalar(0));
            marks(rect).setTo(255);
            cv::Mat marksTurned = marks;
            if (c.rotateCode >= 0) cv::rotate(marks, marksTurned = cv::Mat(), c.rotateCode);
            const cv::Rect faceTurned = cv::boundingRect(marksTurned);
            const cv::Rect window(faceTurned.tl() - v.face.tl(), v.image.size());
            ASSERT_EQ(window & cv::Rect(0, 0, turned.cols, turned.rows), window);
            EXPECT_EQ(cv::norm(v.image, turned(window), cv::NORM_INF), 0.0) << rect << " orientation " << int(c.orientation);
        }
    }
}
