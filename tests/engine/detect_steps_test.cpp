// The detector's steps on their own, without the networks: the plan of SSD inputs, the mapping
// of SSD boxes back to the picture with the acceptance rules, the merge across passes, the vote
// on the picture's orientation and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// One SSD box on one input, accepted as a face or refused.
struct AcceptanceCase {
    const char* what;
    SsdBox box;
    SsdInput input;
    bool accepted;
};

void expectAcceptance(const Frame& frame, const std::vector<AcceptanceCase>& cases) {
    const std::vector<Orientation> all = allowedOrientations(OrientationPriority::AllUprightFirst);
    for (const auto& c : cases) EXPECT_EQ(toCandidate(c.box, c.input, all, frame, 0, 0).has_value(), c.accepted) << c.what;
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
    const Frame frame = Frame::of({200, 200}, 16);  // smallest face 20, smallest box side 16
    const SsdInput up{SsdInput::Padded, Orientation::Up}, turned{SsdInput::Padded, Orientation::Rot90};
    const SsdInput bordered{SsdInput::Bordered, Orientation::Up};
    expectAcceptance(frame, {
        {"upright above the score", ssdBox(0.1f, 0.1f, 0.3f, 0.3f, rules::kScore + 0.01f), up, true},
        {"upright at the score", ssdBox(0.1f, 0.1f, 0.3f, 0.3f, rules::kScore), up, false},
        {"turned between both scores", ssdBox(0.1f, 0.1f, 0.3f, 0.3f, 0.55f), turned, false},
        {"turned above its score", ssdBox(0.1f, 0.1f, 0.3f, 0.3f, rules::kTurnedScore + 0.01f), turned, true},
        {"below the smallest side", ssdBox(0.1f, 0.1f, 0.16f, 0.16f, 0.9f), up, false},
        // Bordered canvas: side 200 + 2 * 70 = 340, picture at 70..270.
        {"tight face on the picture", ssdBox(0.25f, 0.25f, 0.75f, 0.75f, 0.3f), bordered, true},
        {"tight face too small", ssdBox(0.45f, 0.45f, 0.55f, 0.55f, 0.9f), bordered, false},
        {"tight face mostly in the margin", ssdBox(0.0f, 0.0f, 0.3f, 0.3f, 0.9f), bordered, false},
    });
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

// Faces the SSD is unsure of everywhere (negative logits, so they weigh nothing in the vote): the
// surest of them tells the way, so a blurred or averted face found only in a turned tile keeps
// its turn instead of going as an odd one out.
TEST(DetectVote, OnlyUnsureFacesTheSurestOfThemTellsTheWay) {
    using Got = std::vector<std::pair<double, Orientation>>;
    struct Case {
        std::string name;
        std::vector<Candidate> all;
        Got want;
    };
    const std::vector<Case> cases = {
        {"lone turned face", {candidate({100, 100, 200, 200}, Orientation::Rot270, 0.42f, -0.34f, rules::kTightPass)}, {{100, Orientation::Rot270}}},
        {"lone upright face", {candidate({100, 100, 200, 200}, Orientation::Up, 0.22f, -1.27f, rules::kTightPass)}, {{100, Orientation::Up}}},
        {"a turned face surer than upright ones elsewhere",
         {candidate({0, 0, 100, 100}, Orientation::Up, 0.26f, -1.05f, 0), candidate({300, 0, 100, 100}, Orientation::Up, 0.26f, -1.05f, 0),
          candidate({100, 200, 200, 200}, Orientation::Rot90, 0.49f, -0.02f, 1)},
         {{100, Orientation::Rot90}}},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        sortByWeight(c.all);
        Got got;
        for (const Candidate& a : voteOrientation(distinctFaces(c.all), c.all)) got.emplace_back(a.box.x, a.orientation);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want);
    }
}

// The probe backs a face's orientation only with a box on it that way, sure enough and surer
// than any other way's there.
TEST(DetectTurnCheck, ProbeBacksAFaceWithASurerBoxItsWay) {
    const cv::Rect2d face(100, 100, 80, 100);
    struct Case {
        std::string name;
        std::vector<ProbeFace> seen;
        bool backed;
    };
    const std::vector<Case> cases = {
        {"sure upright box on it", {{{105, 95, 80, 100}, Orientation::Up, 0.8f}}, true},
        {"weak upright box", {{{105, 95, 80, 100}, Orientation::Up, 0.4f}}, false},
        {"sure box elsewhere", {{{400, 100, 80, 100}, Orientation::Up, 0.9f}}, false},
        {"upside down as sure", {{{105, 95, 80, 100}, Orientation::Up, 0.8f}, {{100, 100, 80, 100}, Orientation::Rot180, 0.8f}}, false},
        {"upside down less sure", {{{105, 95, 80, 100}, Orientation::Up, 0.8f}, {{100, 100, 80, 100}, Orientation::Rot180, 0.6f}}, true},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(probeBacks(c.seen, face, Orientation::Up), c.backed) << c.name;
    EXPECT_FALSE(probeBacks(cases[0].seen, face, Orientation::Rot90));
}

TEST(DetectTurnCheck, TheCropLeadsOnlyByAClearMargin) {
    // kOrientations order: up, 90, 270, 180.
    struct Case {
        std::array<float, 4> scores;
        Orientation claimed;
        std::optional<Orientation> turn;
    };
    const Case cases[] = {
        {{0.10f, 0.00f, 0.67f, 0.09f}, Orientation::Up, Orientation::Rot270},
        {{0.60f, 0.00f, 0.67f, 0.09f}, Orientation::Up, std::nullopt},  // within the margin
        {{0.72f, 0.09f, 0.06f, 0.67f}, Orientation::Up, std::nullopt},  // the claimed way is best
        {{0.00f, 0.00f, 0.00f, 0.00f}, Orientation::Rot90, std::nullopt},
        {{0.90f, 0.20f, 0.00f, 0.00f}, Orientation::Rot90, Orientation::Up},
    };
    for (const Case& c : cases) EXPECT_EQ(cropTurn(c.scores, c.claimed), c.turn);
    // The crop: the face at its middle with the margin on every side, the longer side's square.
    const cv::Rect area = turnCropArea({100, 50, 40, 60}, 0.7);
    EXPECT_EQ(area.width, area.height);
    EXPECT_NEAR(area.width, 60 * 2.4, 1);
    EXPECT_NEAR(area.x + area.width / 2.0, 120, 1);
    EXPECT_NEAR(area.y + area.height / 2.0, 80, 1);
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

// The second opinion on the whole picture: a face stays when an object detector sees a person
// around its centre, with the face in that person's head, and no animal there that outscores
// the person. A face an animal clearly claims, or one on a person's body, is refused; the
// others get a closer look.
enum class Verdict { Kept, Doubted, Refused };

Verdict verdictOf(const Candidate& face, Orientation o, cv::Size picture, const std::vector<ObjectBox>& objects) {
    std::vector<Doubt> doubts, refused;
    const auto kept = seenAsPeople({face}, o, picture, objects, doubts, refused);
    EXPECT_EQ(kept.size() + doubts.size() + refused.size(), 1u);
    return !kept.empty() ? Verdict::Kept : !doubts.empty() ? Verdict::Doubted : Verdict::Refused;
}

TEST(DetectSecondOpinion, FacesNeedAPersonsHeadAndNoStrongerAnimal) {
    const cv::Size picture(1000, 600);  // the face is 12.8 pixels across at the object net's input
    const Candidate face = candidate({100, 100, 40, 40}, Orientation::Up, 0.9f, 2, 0);  // centre (120, 120)
    const ObjectBox around{{80, 60, 100, 200}, ObjectDetector::kPerson, 0.3f};           // centre 1.5 face sides below its top
    const auto person = [&](float score) { return ObjectBox{around.box, ObjectDetector::kPerson, score}; };
    const auto animal = [](float score) { return ObjectBox{{60, 60, 150, 150}, 16, score}; };  // a dog
    const ObjectBox elsewhere{{300, 0, 100, 100}, ObjectDetector::kPerson, 0.9f};
    const ObjectBox chair{{60, 60, 150, 150}, 56, 0.9f};
    const ObjectBox body{{60, -100, 200, 400}, ObjectDetector::kPerson, 0.9f};  // its top 5.5 face sides above the centre
    struct Case {
        const char* what;
        std::vector<ObjectBox> objects;
        Verdict verdict;
    } cases[] = {
        {"a person around it", {around}, Verdict::Kept},
        {"nothing around it", {}, Verdict::Doubted},
        {"a person elsewhere only", {elsewhere}, Verdict::Doubted},
        {"a person too weak", {person(0.07f)}, Verdict::Doubted},
        {"a person just strong enough", {person(0.08f)}, Verdict::Kept},
        {"a dog outscoring the person, clearly", {around, animal(0.5f)}, Verdict::Refused},
        {"a dog outscoring the person, not clearly", {around, animal(0.4f)}, Verdict::Doubted},
        {"a dog as strong as the person", {person(0.5f), animal(0.5f)}, Verdict::Kept},
        {"a weak dog above a weak person", {person(0.1f), animal(0.24f)}, Verdict::Kept},
        {"a dog at the threshold above a weak person", {person(0.1f), animal(0.25f)}, Verdict::Doubted},
        {"a chair is no animal", {around, chair}, Verdict::Kept},
        {"on a person's body, below the head", {body}, Verdict::Refused},
        {"on one person's body, in another's head", {body, around}, Verdict::Kept},
    };
    for (const Case& c : cases) EXPECT_EQ(verdictOf(face, Orientation::Up, picture, c.objects), c.verdict) << c.what;
    // Without any person box: a face small to the object net may be a person's it could not see;
    // a larger one is not (a poster's).
    const int across = static_cast<int>(std::ceil(rules::kSeenFace * 1000 / rules::kObjectInput));
    EXPECT_EQ(verdictOf(candidate({100, 100, across - 2.0, across + 20.0}, Orientation::Up, 0.9f, 2, 0), Orientation::Up, picture, {}), Verdict::Doubted);
    EXPECT_EQ(verdictOf(candidate({100, 100, across + 0.0, across + 20.0}, Orientation::Up, 0.9f, 2, 0), Orientation::Up, picture, {}), Verdict::Refused);
    EXPECT_EQ(verdictOf(candidate({100, 100, across + 0.0, across + 20.0}, Orientation::Up, 0.9f, 2, 0), Orientation::Up, picture, {person(0.3f), animal(0.4f)}),
              Verdict::Doubted);  // a person there, outscored: the closer look decides
    // Faces lying another way are judged on their own turned copy, not on this one.
    EXPECT_EQ(verdictOf(candidate({100, 100, 40, 40}, Orientation::Rot90, 0.9f, 2, 0), Orientation::Up, picture, {}), Verdict::Kept);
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
    const Candidate lying = candidate({90, 40, 20, 20}, Orientation::Rot90, 0.9f, 2, 0);  // centre (100, 50)
    const ObjectBox personThere{{230, 80, 40, 40}, ObjectDetector::kPerson, 0.5f};   // holds (250, 100)
    EXPECT_EQ(verdictOf(lying, Orientation::Rot90, picture, {personThere}), Verdict::Kept);
    const ObjectBox personUnturned{{80, 30, 40, 40}, ObjectDetector::kPerson, 0.5f};
    EXPECT_EQ(verdictOf(lying, Orientation::Rot90, picture, {personUnturned}), Verdict::Doubted);
}

TEST(DetectSecondOpinion, TheCloserLookWantsAPersonAboveAnyAnimal) {
    const struct {
        float person, animal;
        bool sees;
    } cases[] = {
        {0.13f, 0.06f, true},   // a small face in a crowd
        {0.10f, 0.15f, false},  // the burrito
        {0.15f, 0.22f, false},  // a cat's face
        {0.07f, 0.0f, false},   // nobody
        {0.3f, 0.3f, false},    // an animal as strong as the person
    };
    for (const auto& c : cases) EXPECT_EQ((Opinion{c.person, c.animal}.seesPersonCloser()), c.sees) << c.person << " " << c.animal;
}

TEST(DetectSecondOpinion, TheCloserLookFramesTheFaceInsideThePicture) {
    const cv::Size picture(1000, 600);
    const struct {
        const char* what;
        cv::Rect2d face;
        cv::Rect area;
    } cases[] = {
        {"in the middle", {480, 280, 40, 40}, {440, 240, 120, 120}},
        {"at the left edge: moved in", {0, 280, 40, 40}, {0, 240, 120, 120}},
        {"at the bottom right corner: moved in", {960, 570, 40, 30}, {880, 480, 120, 120}},
        {"larger than the picture is tall: clipped", {400, 200, 300, 300}, {100, 0, 900, 600}},
    };
    for (const auto& c : cases) EXPECT_EQ(closerLookArea(c.face, picture), c.area) << c.what;
    // The face's centre in the look, turned with it (a 120 x 120 look at (440, 240)).
    const cv::Rect area(440, 240, 120, 120);
    EXPECT_EQ(centreInCloserLook({450, 250, 20, 20}, area, 0), cv::Point2f(20, 20));
    EXPECT_EQ(centreInCloserLook({450, 250, 20, 20}, area, 1), cv::Point2f(100, 20));
}

TEST(DetectMerge, BoxesBetweenTwoFacesGo) {
    const std::vector<Candidate> faces = {
        candidate({0, 0, 40, 40}, Orientation::Up, 0.99f, 6, 0),
        candidate({50, 0, 40, 40}, Orientation::Up, 0.99f, 6, 1),
        candidate({25, 0, 40, 40}, Orientation::Up, 0.8f, 3, 2),    // over half of each: goes
        candidate({200, 0, 40, 40}, Orientation::Up, 0.9f, 4, 3),   // alone
        candidate({225, 0, 40, 40}, Orientation::Up, 0.7f, 2, 4),   // overlaps one face only: stays
    };
    std::vector<double> left;
    for (const Candidate& c : withoutInBetween(faces)) left.push_back(c.box.x);
    EXPECT_EQ(left, (std::vector<double>{0, 50, 200, 225}));
    // The most convincing of three overlapping boxes is never the one between.
    const std::vector<Candidate> surer = {candidate({0, 0, 40, 40}, Orientation::Up, 0.6f, 1, 0),
                                          candidate({50, 0, 40, 40}, Orientation::Up, 0.6f, 1, 1),
                                          candidate({25, 0, 40, 40}, Orientation::Up, 0.99f, 6, 2)};
    EXPECT_EQ(withoutInBetween(surer).size(), 3u);
}

TEST(DetectPlan, ScaleSetsTheSmallestFaceNeverBelowTwentyPixels) {
    const struct {
        cv::Size picture;
        int scale;
        double minFace;
    } cases[] = {
        {{1024, 768}, 16, 20},     // 1024 / 64 = 16: the floor
        {{1280, 960}, 16, 20},     // exactly the floor
        {{6000, 4000}, 16, 93.75},  // 6000 / 64
        {{3000, 4000}, 2, 500},     // the longer side counts
        {{200, 100}, 32, 20},
    };
    for (const auto& c : cases) {
        const Frame f = Frame::of(c.picture, c.scale);
        EXPECT_DOUBLE_EQ(f.minFace, c.minFace) << c.picture << " " << c.scale;
        EXPECT_DOUBLE_EQ(f.minSide, rules::kReportedPart * c.minFace);
    }
}

TEST(DetectPlan, TilesRunWhereTheWholePassSawASmallFaceLikeBox) {
    // 1024 x 768 at scale 16: faces from 20 px, tiles at zoom 24 / 20 = 1.2, 427 px a side, three
    // across (0, 299, 597) and three down (0, 171, 341); the whole pass sees the picture at 0.5.
    const Frame frame = Frame::of({1024, 768}, 16);
    EXPECT_DOUBLE_EQ(tileZoom(frame), 1.2);
    const auto weak = [](double x, double y, double side, float score) {  // picture pixels, centre
        const auto v = [](double p) { return static_cast<float>(p / 1024); };
        return ssdBox(v(x - side / 2), v(y - side / 2), v(x + side / 2), v(y + side / 2), score);
    };
    const auto tilesAt = [&](const std::vector<SsdBox>& boxes) {
        std::vector<cv::Point> at;
        for (const SsdInput& t : planTiles(frame, boxes)) {
            EXPECT_EQ(t.kind, SsdInput::Tile);
            EXPECT_EQ(t.tile.size(), cv::Size(427, 427));
            at.push_back(t.tile.tl());
        }
        return at;
    };
    EXPECT_TRUE(tilesAt({}).empty());
    EXPECT_EQ(tilesAt({weak(100, 100, 30, 0.3f)}), (std::vector<cv::Point>{{0, 0}}));
    EXPECT_EQ(tilesAt({weak(350, 100, 30, 0.3f)}), (std::vector<cv::Point>{{0, 0}, {299, 0}}));
    EXPECT_EQ(tilesAt({weak(1000, 760, 30, rules::kScore)}), (std::vector<cv::Point>{{597, 341}}));
    EXPECT_TRUE(tilesAt({weak(100, 100, 30, rules::kScore + 0.01f)}).empty());  // a sure face: seen already
    EXPECT_TRUE(tilesAt({weak(100, 100, 30, rules::kTileEvidence - 0.01f)}).empty());        // too weak
    EXPECT_TRUE(tilesAt({weak(100, 100, 100, 0.3f)}).empty());                               // 50 input px: seen well already
    // A picture the whole pass sees closely enough has no tiles.
    EXPECT_DOUBLE_EQ(tileZoom(Frame::of({400, 300}, 16)), 0);
    EXPECT_TRUE(planTiles(Frame::of({400, 300}, 16), {weak(100, 100, 20, 0.3f)}).empty());
}

TEST(DetectMapBack, TileBoxesComeBackToThePictureAndCutEdgesAreLeftToTheNeighbour) {
    const Frame frame = Frame::of({1024, 768}, 16);
    const std::vector<Orientation> all = allowedOrientations(OrientationPriority::AllUprightFirst);
    const SsdInput middle{SsdInput::Tile, Orientation::Up, {299, 171, 427, 427}};
    const SsdInput corner{SsdInput::Tile, Orientation::Up, {0, 0, 427, 427}};
    const auto got = toCandidate(ssdBox(0.1f, 0.2f, 0.2f, 0.3f, 0.9f), middle, all, frame, 4, 0);
    ASSERT_TRUE(got);
    EXPECT_NEAR(got->box.x, 299 + 42.7, 1e-3);
    EXPECT_NEAR(got->box.y, 171 + 85.4, 1e-3);
    EXPECT_NEAR(got->box.width, 42.7, 1e-3);
    EXPECT_EQ(got->orientation, Orientation::Up);
    EXPECT_EQ(got->pass, 4);
    expectAcceptance(frame, {
        {"at a cut edge", ssdBox(0.001f, 0.2f, 0.1f, 0.3f, 0.9f), middle, false},
        {"at the bottom cut edge", ssdBox(0.2f, 0.9f, 0.3f, 0.999f, 0.9f), corner, false},
        {"at the picture's own edge", ssdBox(0.001f, 0.001f, 0.1f, 0.1f, 0.9f), corner, true},
        {"at the score", ssdBox(0.1f, 0.1f, 0.2f, 0.2f, rules::kScore), middle, false},
        {"below the smallest box side", ssdBox(0.1f, 0.1f, 0.135f, 0.135f, 0.9f), middle, false},  // 14.9 px < 16
    });
}

TEST(DetectPlan, ABorderedLookWhenTheWholePassSawALargeFaceWeakly) {
    const float t = rules::kLargeFaceHint, s = rules::kScore;
    const float large = static_cast<float>(rules::kTightMinSide) + 0.005f, small = large - 0.01f;
    const struct {
        const char* what;
        std::vector<SsdBox> boxes;
        bool hint;
    } cases[] = {
        {"nothing", {}, false},
        {"a large weak box", {ssdBox(0.2f, 0.2f, 0.2f + large, 0.3f, t)}, true},
        {"a large box at the score", {ssdBox(0.2f, 0.2f, 0.3f, 0.2f + large, s)}, true},
        {"a large accepted face", {ssdBox(0.2f, 0.2f, 0.2f + large, 0.3f, s + 0.01f)}, false},
        {"a large box too weak", {ssdBox(0.2f, 0.2f, 0.2f + large, 0.3f, t - 0.01f)}, false},
        {"a weak box a little small", {ssdBox(0.2f, 0.2f, 0.2f + small, 0.2f + small, 0.4f)}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(seesLargeFaceHint(c.boxes), c.hint) << c.what;
    // It is seen upright: only when the probe's evidence is not stronger another way.
    EXPECT_TRUE(uprightStrongest({1.0, 1.0, 0.5, 0}));
    EXPECT_TRUE(uprightStrongest({0, 0, 0, 0}));
    EXPECT_FALSE(uprightStrongest({0.7, 0.2, 2.5, 0.9}));
}
