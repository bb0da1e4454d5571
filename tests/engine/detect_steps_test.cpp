// The detector's steps on their own, without the networks: the plan of SSD inputs, the mapping
// of SSD boxes back to the picture with the acceptance rules, the merge across passes, the vote
// on the picture's orientation and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/detect/DetectRules.h"
#include "engine/detect/DetectSteps.h"

using namespace tamblet::engine;
using namespace tamblet::engine::detect;

namespace {

SsdBox ssdBox(float xmin, float ymin, float xmax, float ymax, float score, float logit = 2.0f) {
    return {ymin, xmin, ymax, xmax, score, logit};
}

Candidate candidate(cv::Rect2d box, Orientation o, float score, float logit, int pass, bool tight = false) {
    return {box, o, score, logit, pass, tight};
}

}  // namespace

TEST(DetectPlan, AllowedOrientationsFollowThePriority) {
    const struct {
        OrientationPriority priority;
        std::vector<Orientation> want;
    } cases[] = {
        {OrientationPriority::Only0, {Orientation::Up}},
        {OrientationPriority::Only90, {Orientation::Rot90}},
        {OrientationPriority::Only270, {Orientation::Rot270}},
        {OrientationPriority::Only180, {Orientation::Rot180}},
        {OrientationPriority::AllUprightFirst, {Orientation::Up, Orientation::Rot90, Orientation::Rot270, Orientation::Rot180}},
    };
    for (const auto& c : cases) EXPECT_EQ(allowedOrientations(c.priority), c.want) << static_cast<int>(c.priority);
}

TEST(DetectPlan, TurnedCopiesRunWhereTheProbeComesCloseToTheStrongestOrientation) {
    const double r = rules::kProbeRatio;
    const struct {
        std::array<double, 4> evidence;
        std::vector<SsdInput> want;
    } cases[] = {
        {{2.0, 0, 0, 0}, {}},                                                    // upright only
        {{2.0, 2.0 * r, 2.0 * r - 0.01, 0}, {{SsdInput::Padded, Orientation::Rot90}}},  // at the ratio, just below
        // A photo turned by 90 degrees: its 180 copy (sideways) beats the weak upright evidence
        // but not the turned one's, as the sideways copies of the upright photo do not.
        {{0.689, 0.453, 2.512, 0.915}, {{SsdInput::Padded, Orientation::Rot270}}},
        {{0.5, 0, 3.0, 2.5}, {{SsdInput::Padded, Orientation::Rot270}, {SsdInput::Padded, Orientation::Rot180}}},  // two close ones
        {{0, 0.1, 0, 0.2}, {{SsdInput::Padded, Orientation::Rot180}}},             // nothing upright
        {{0, 0, 0, 0}, {}},                                                      // the probe sees nothing at all
    };
    for (const auto& c : cases) EXPECT_EQ(planTurnedInputs(c.evidence), c.want);
}

TEST(DetectPlan, SearchAddsTurnedCopiesWithAnyFaceThenTheTightCropInputs) {
    const std::vector<Orientation> all = allowedOrientations(OrientationPriority::AllUprightFirst);
    const std::vector<SsdInput> withProbe = planSearchInputs(all, std::array<double, 4>{0, 0, 0.4, 0});
    EXPECT_EQ(withProbe, (std::vector<SsdInput>{{SsdInput::Padded, Orientation::Rot270},
                                                {SsdInput::Mosaic, Orientation::Up},
                                                {SsdInput::Bordered, Orientation::Up}}));
    // One orientation allowed: no probe, the bordered input in that orientation.
    const std::vector<SsdInput> only90 = planSearchInputs({Orientation::Rot90}, std::nullopt);
    EXPECT_EQ(only90, (std::vector<SsdInput>{{SsdInput::Mosaic, Orientation::Up}, {SsdInput::Bordered, Orientation::Rot90}}));
}

TEST(DetectMapBack, PaddedBoxesComeBackToThePictureOfEachOrientation) {
    // A 200 x 100 picture: the padded square is 200 wide; the box covers x 0.1..0.3, y 0.2..0.4.
    const Frame frame = Frame::of({200, 100}, 16);
    const std::vector<Orientation> all = allowedOrientations(OrientationPriority::AllUprightFirst);
    const SsdBox b = ssdBox(0.1f, 0.2f, 0.3f, 0.4f, 0.9f);
    const struct {
        Orientation o;
        cv::Rect2d want;  // in the unturned picture
    } cases[] = {
        {Orientation::Up, {20, 40, 40, 40}},
        {Orientation::Rot90, {40, 100 - 60, 40, 40}},   // turned(x, y) = picture(y, h - x)
        {Orientation::Rot270, {200 - 80, 20, 40, 40}},  // turned(x, y) = picture(w - y, x)
        {Orientation::Rot180, {200 - 60, 100 - 80, 40, 40}},
    };
    for (const auto& c : cases) {
        const auto got = toCandidate(b, {SsdInput::Padded, c.o}, all, frame, 3, 0);
        ASSERT_TRUE(got) << static_cast<int>(c.o);
        EXPECT_NEAR(got->box.x, c.want.x, 1e-4) << static_cast<int>(c.o);
        EXPECT_NEAR(got->box.y, c.want.y, 1e-4) << static_cast<int>(c.o);
        EXPECT_NEAR(got->box.width, c.want.width, 1e-4) << static_cast<int>(c.o);
        EXPECT_NEAR(got->box.height, c.want.height, 1e-4) << static_cast<int>(c.o);
        EXPECT_EQ(got->orientation, c.o);
        EXPECT_EQ(got->pass, 3);
        EXPECT_FALSE(got->tight);
    }
}

TEST(DetectMapBack, AcceptanceRulesRefuseWeakSmallAndMarginFaces) {
    const Frame frame = Frame::of({200, 200}, 16);  // smallest face side 12.5
    const std::vector<Orientation> all = allowedOrientations(OrientationPriority::AllUprightFirst);
    const SsdInput up{SsdInput::Padded, Orientation::Up}, turned{SsdInput::Padded, Orientation::Rot90};
    const SsdInput bordered{SsdInput::Bordered, Orientation::Up};
    const struct {
        const char* what;
        SsdBox box;
        SsdInput input;
        bool accepted;
    } cases[] = {
        {"upright above the score", ssdBox(0.1f, 0.1f, 0.3f, 0.3f, rules::kScore + 0.01f), up, true},
        {"upright at the score", ssdBox(0.1f, 0.1f, 0.3f, 0.3f, rules::kScore), up, false},
        {"turned between both scores", ssdBox(0.1f, 0.1f, 0.3f, 0.3f, 0.55f), turned, false},
        {"turned above its score", ssdBox(0.1f, 0.1f, 0.3f, 0.3f, rules::kTurnedScore + 0.01f), turned, true},
        {"below the smallest side", ssdBox(0.1f, 0.1f, 0.16f, 0.16f, 0.9f), up, false},
        // Bordered canvas: side 200 + 2 * 70 = 340, picture at 70..270.
        {"tight face on the picture", ssdBox(0.25f, 0.25f, 0.75f, 0.75f, 0.3f), bordered, true},
        {"tight face too small", ssdBox(0.45f, 0.45f, 0.55f, 0.55f, 0.9f), bordered, false},
        {"tight face mostly in the margin", ssdBox(0.0f, 0.0f, 0.3f, 0.3f, 0.9f), bordered, false},
    };
    for (const auto& c : cases) EXPECT_EQ(toCandidate(c.box, c.input, all, frame, 0, 0).has_value(), c.accepted) << c.what;
}

TEST(DetectMapBack, MosaicTilesGiveTheirOrientationAndAPassOfTheirOwn) {
    const Frame frame = Frame::of({200, 200}, 16);
    const std::vector<Orientation> all = allowedOrientations(OrientationPriority::AllUprightFirst);
    // The whole picture in each tile (tile 256 of 512 on a canvas of 340, picture at 70..270).
    const float lo = 70.0f / 340 / 2, hi = 270.0f / 340 / 2;
    for (std::size_t k = 0; k < 4; ++k) {
        const float dx = static_cast<float>(k % 2) * 0.5f, dy = static_cast<float>(k / 2) * 0.5f;
        const auto got = toCandidate(ssdBox(lo + dx, lo + dy, hi + dx, hi + dy, 0.9f), {SsdInput::Mosaic, Orientation::Up}, all, frame, 5, 7);
        ASSERT_TRUE(got) << k;
        EXPECT_EQ(got->orientation, all[k]);
        EXPECT_TRUE(got->tight);
        EXPECT_EQ(got->pass, rules::kTightPass + 7);
        EXPECT_NEAR(got->box.x, 0, 0.01);
        EXPECT_NEAR(got->box.width, 200, 0.01);
    }
    // Tiles beyond the allowed orientations are empty canvas.
    EXPECT_FALSE(toCandidate(ssdBox(0.6f, 0.6f, 0.9f, 0.9f, 0.9f), {SsdInput::Mosaic, Orientation::Up}, {Orientation::Up}, frame, 0, 0));
}

TEST(DetectMerge, OneFacePerOverlapAcrossPassesNotWithinOne) {
    std::vector<Candidate> c = {
        candidate({0, 0, 100, 100}, Orientation::Up, 0.9f, 2.0f, 0),
        candidate({10, 10, 100, 100}, Orientation::Rot90, 0.95f, 4.0f, 1),  // weight 4 > 2 + 1: wins
        candidate({5, 5, 100, 100}, Orientation::Up, 0.6f, 0.5f, 0),       // same pass as the first: its own face
        candidate({300, 300, 50, 50}, Orientation::Up, 0.7f, 1.0f, 2),
    };
    sortByWeight(c);
    EXPECT_EQ(c[0].orientation, Orientation::Rot90);
    const auto kept = distinctFaces(c);
    ASSERT_EQ(kept.size(), 2u);  // the Rot90 face (covering both of pass 0's) and the far one
    EXPECT_EQ(kept[0].orientation, Orientation::Rot90);
    EXPECT_EQ(kept[1].box, cv::Rect2d(300, 300, 50, 50));
}

TEST(DetectMerge, TightCropFacesInsideOneAnotherAreOne) {
    std::vector<Candidate> c = {
        candidate({0, 0, 100, 100}, Orientation::Up, 0.9f, 3.0f, rules::kTightPass + 0, true),
        candidate({-50, -50, 400, 400}, Orientation::Up, 0.3f, -1.0f, rules::kTightPass + 1, true),  // IoU small, contains it
    };
    sortByWeight(c);
    EXPECT_EQ(distinctFaces(c).size(), 1u);
    c[1].tight = false;  // not between tight-crop faces: two faces
    EXPECT_EQ(distinctFaces(c).size(), 2u);
}

TEST(DetectVote, FacesTakeThePicturesOrientationOrGoWhenWeak) {
    // A photo upside down: two sure faces turned by 180; upright, the SSD sees one of them
    // weakly, one face elsewhere convincingly but not surely, one surely, and one face whose
    // turned twin is weak.
    std::vector<Candidate> all = {
        candidate({0, 0, 100, 100}, Orientation::Rot180, 0.99f, 10.0f, 1),
        candidate({200, 0, 100, 100}, Orientation::Rot180, 0.99f, 10.0f, 1),
        candidate({205, 5, 100, 100}, Orientation::Up, 0.7f, 0.5f, 0),   // loses to its turned twin in the merge
        candidate({400, 0, 100, 100}, Orientation::Up, 0.7f, 5.5f, 0),   // kept upright, alone, below odd-one-out: goes
        candidate({600, 0, 100, 100}, Orientation::Up, 0.9f, 5.4f, 0),   // kept upright, alone, sure: stays
        candidate({800, 0, 100, 100}, Orientation::Up, 0.6f, 5.0f, 0),   // kept upright, weak ...
        candidate({802, 2, 100, 100}, Orientation::Rot180, 0.6f, 0.1f, 1),  // ... takes this twin in the picture's orientation
    };
    sortByWeight(all);
    const auto kept = distinctFaces(all);
    ASSERT_EQ(kept.size(), 5u);
    const auto agreed = voteOrientation(kept, all);
    std::vector<std::pair<double, Orientation>> got;
    for (const Candidate& c : agreed) got.emplace_back(c.box.x, c.orientation);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<double, Orientation>>{
                       {0, Orientation::Rot180}, {200, Orientation::Rot180}, {600, Orientation::Up}, {802, Orientation::Rot180}}));
}

TEST(DetectReport, ClippedRoundedMostConfidentThenLargestFirst) {
    const Frame frame = Frame::of({100, 80}, 16);
    const std::vector<Candidate> agreed = {
        candidate({-10.4, 20.6, 50, 30}, Orientation::Up, 0.9f, 0, 0),  // -> (0, 21) - (40, 51)
        candidate({60, 10, 20, 20}, Orientation::Up, 0.95f, 0, 0),
        candidate({10, 10, 60, 60}, Orientation::Up, 0.6f, 0, 0),    // largest but least confident
        candidate({120, 10, 20, 20}, Orientation::Up, 0.99f, 0, 0),  // off the picture: dropped
    };
    const auto faces = reportFaces(agreed, frame, 2);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].box, cv::Rect(0, 21, 40, 30));  // larger of the two most confident
    EXPECT_EQ(faces[1].box, cv::Rect(60, 10, 20, 20));
    EXPECT_EQ(reportFaces(agreed, frame, 10).front().box, cv::Rect(10, 10, 60, 60));
}

// The second opinion: a face stays when an object detector sees a person around its centre and
// no animal there that outscores the person.
TEST(DetectSecondOpinion, FacesNeedAPersonAndNoStrongerAnimal) {
    const cv::Size picture(400, 300);
    const Candidate face = candidate({100, 100, 40, 40}, Orientation::Up, 0.9f, 2, 0);  // centre (120, 120)
    const ObjectBox around{{80, 60, 100, 200}, ObjectDetector::kPerson, 0.3f};
    const auto animal = [](float score) { return ObjectBox{{60, 60, 150, 150}, 16, score}; };  // a dog
    const ObjectBox elsewhere{{300, 0, 100, 100}, ObjectDetector::kPerson, 0.9f};
    const ObjectBox chair{{60, 60, 150, 150}, 56, 0.9f};
    struct Case {
        const char* what;
        std::vector<ObjectBox> objects;
        bool kept;
    } cases[] = {
        {"a person around it", {around}, true},
        {"nothing around it", {}, false},
        {"a person elsewhere only", {elsewhere}, false},
        {"a person too weak", {ObjectBox{around.box, ObjectDetector::kPerson, 0.07f}}, false},
        {"a person just strong enough", {ObjectBox{around.box, ObjectDetector::kPerson, 0.08f}}, true},
        {"a dog outscoring the person", {around, animal(0.5f)}, false},
        {"a dog as strong as the person", {ObjectBox{around.box, ObjectDetector::kPerson, 0.5f}, animal(0.5f)}, true},
        {"a weak dog above a weak person", {ObjectBox{around.box, ObjectDetector::kPerson, 0.1f}, animal(0.24f)}, true},
        {"a dog at the threshold above a weak person", {ObjectBox{around.box, ObjectDetector::kPerson, 0.1f}, animal(0.25f)}, false},
        {"a chair is no animal", {around, chair}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(seenAsPeople({face}, Orientation::Up, picture, c.objects).size(), c.kept ? 1u : 0u) << c.what;
    // Faces lying another way are judged on their own turned copy, not on this one.
    EXPECT_EQ(seenAsPeople({candidate({100, 100, 40, 40}, Orientation::Rot90, 0.9f, 2, 0)}, Orientation::Up, picture, {}).size(), 1u);
}

TEST(DetectSecondOpinion, FaceCentresFollowThePictureTurned) {
    const cv::Size picture(400, 300);
    const cv::Point2f p(100, 50);
    EXPECT_EQ(turnedPoint(p, picture, 0), cv::Point2f(100, 50));
    EXPECT_EQ(turnedPoint(p, picture, 1), cv::Point2f(250, 100));  // 90 clockwise: 300 x 400, x = H - y
    EXPECT_EQ(turnedPoint(p, picture, 2), cv::Point2f(300, 250));
    EXPECT_EQ(turnedPoint(p, picture, 3), cv::Point2f(50, 300));
    // A face lying as Rot90 is upright in the picture turned a quarter clockwise: its centre is
    // looked up there.
    const Candidate lying = candidate({80, 30, 40, 40}, Orientation::Rot90, 0.9f, 2, 0);  // centre (100, 50)
    const ObjectBox personThere{{230, 80, 40, 40}, ObjectDetector::kPerson, 0.5f};   // holds (250, 100)
    EXPECT_EQ(seenAsPeople({lying}, Orientation::Rot90, picture, {personThere}).size(), 1u);
    const ObjectBox personUnturned{{80, 30, 40, 40}, ObjectDetector::kPerson, 0.5f};
    EXPECT_TRUE(seenAsPeople({lying}, Orientation::Rot90, picture, {personUnturned}).empty());
}
