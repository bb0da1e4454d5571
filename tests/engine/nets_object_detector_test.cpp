// ObjectDetector (COCO CenterNet) on real pictures: people where the demo photos have them, a
// cat on the development cat; a picture turned while sampling gives what the same picture turned
// beforehand gives; boxes come back in the picture's pixels at any input size.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/nets/ObjectDetector.h"

namespace fs = std::filesystem;
using namespace tamblet::engine;

namespace {

// Reads the stored pixels without applying any orientation tag. A file that cannot be read gives
// an empty Mat rather than an exception, so callers check empty() first.
cv::Mat demo(int i) {
    return cv::imread((fs::path(TAMBLET_DEMO_DIR) / ("sample" + std::to_string(i) + ".jpg")).string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// The function-local static is built on the first call and then shared, so the model is loaded
// once for the tests in this file that use it.
ObjectDetector& detector() {
    static ObjectDetector d(TAMBLET_MODEL_DIR, 320);
    return d;
}

// Starts from 0, so a label with no box scores 0: it passes an upper limit such as the cat test's
// person check and fails a lower one.
float best(const std::vector<ObjectBox>& boxes, int label) {
    float s = 0;
    for (const ObjectBox& b : boxes)
        if (b.label == label) s = std::max(s, b.score);
    return s;
}

}  // namespace

TEST(ObjectDetector, SeesThePeopleOfTheDemoPhotos) {
    const cv::Mat photo = demo(1);
    ASSERT_FALSE(photo.empty());
    const auto boxes = detector().detect(photo, 0.2f);
    int people = 0;
    for (const ObjectBox& b : boxes) {
        EXPECT_GE(b.score, 0.2f);
        // Boxes scoring from 0.2 up to 0.3, and boxes of other labels, are held only to the score
        // limit above.
        if (b.label != ObjectDetector::kPerson || b.score < 0.3f) continue;
        // In the picture's pixels: inside it, give or take the net's reach past the edges.
        EXPECT_GT(b.box.x + b.box.width, 0.0f);
        EXPECT_LT(b.box.x, static_cast<float>(photo.cols));
        EXPECT_LT(b.box.y + b.box.height, 1.05f * photo.rows);
        if (b.box.height > 0.5f * photo.rows) ++people;  // the photo's three people fill its height
    }
    EXPECT_GE(people, 3);
    // The strict comparison lets equal scores stand in either order.
    EXPECT_TRUE(std::is_sorted(boxes.begin(), boxes.end(), [](const ObjectBox& a, const ObjectBox& b) { return a.score > b.score; }));
    EXPECT_EQ(std::string(ObjectDetector::labelName(ObjectDetector::kPerson)), "person");
    EXPECT_TRUE(ObjectDetector::isAnimal(15));   // cat
    EXPECT_FALSE(ObjectDetector::isAnimal(0));   // person
    EXPECT_FALSE(ObjectDetector::isAnimal(56));  // chair
}

TEST(ObjectDetector, SeesTheDevelopmentCatAsACat) {
    const fs::path file = fs::path(TAMBLET_SHARED_DIR) / "negatives-dev" / "cat_grey_white.jpg";
    // The skip returns from the test here, so the cat is not read when its file is absent.
    if (!fs::exists(file)) GTEST_SKIP() << "development pictures not present at " << file.parent_path();
    const cv::Mat cat = cv::imread(file.string());
    const auto boxes = detector().detect(cat, 0.05f);
    EXPECT_GE(best(boxes, 15), 0.4f);
    EXPECT_LT(best(boxes, ObjectDetector::kPerson), 0.1f);
}

TEST(ObjectDetector, TurningWhileSamplingEqualsTurningThePicture) {
    const cv::Mat photo = demo(2);
    ASSERT_FALSE(photo.empty());
    // Each count of clockwise quarter turns is paired with the OpenCV code for the same turn: 3
    // quarters clockwise is one counter-clockwise.
    const std::pair<int, int> turns[] = {{1, cv::ROTATE_90_CLOCKWISE}, {2, cv::ROTATE_180}, {3, cv::ROTATE_90_COUNTERCLOCKWISE}};
    for (const auto& [quarter, code] : turns) {
        SCOPED_TRACE(quarter);
        cv::Mat turned;
        cv::rotate(photo, turned, code);
        // Both calls must answer in the turned picture's coordinates, so the tolerances below use
        // its size: 1000 columns allow 1 px in x.
        const auto a = detector().detect(photo, 0.2f, quarter), b = detector().detect(turned, 0.2f);
        // Fatal, because the loop indexes b by a's size.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].label, b[i].label);
            EXPECT_FLOAT_EQ(a[i].score, b[i].score);
            EXPECT_NEAR(a[i].box.x, b[i].box.x, 1e-3f * turned.cols);
            EXPECT_NEAR(a[i].box.y, b[i].box.y, 1e-3f * turned.rows);
        }
    }
}

TEST(ObjectDetector, RefusesBadInputs) {
    EXPECT_THROW(ObjectDetector(TAMBLET_MODEL_DIR, 300), std::invalid_argument);
    EXPECT_THROW(detector().detect(cv::Mat(), 0.2f), std::invalid_argument);
    EXPECT_THROW(detector().detect(cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)), 0.2f), std::invalid_argument);
    // Four quarters would be a full turn, but it must be refused, not wrapped round to 0.
    EXPECT_THROW(detector().detect(cv::Mat(10, 10, CV_8UC3, cv::Scalar(0)), 0.2f, 4), std::invalid_argument);
    EXPECT_NO_THROW(detector().detect(cv::Mat(1, 1, CV_8UC3, cv::Scalar(9, 9, 9)), 0.2f, 1));
}
