// The per-face pipeline on real faces: orientation codes turn the face upright before the nets,
// estimates come back in input order, the decisions on age and gender, and the recognizer's
// behaviour on people of one photo.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/face/FaceEstimator.h"
#include "engine/face/FaceRecognizer.h"
#include "engine/face/ScoreMap.h"
#include "engine/memo/FaceMemo.h"
#include "SampleFaces.h"

namespace te = tamblet::engine;

namespace {

class FacePipeline : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(std::string(TAMBLET_MODEL_DIR) + "/face_recognition_model.bin"))
            GTEST_SKIP() << "models not fetched into " << TAMBLET_MODEL_DIR;
        const SampleFaces sample = LoadSampleFaces();
        picture_ = sample.picture;
        ASSERT_FALSE(picture_.empty());
        faces_ = sample.boxes;
        ASSERT_EQ(faces_.size(), 3u);
    }

    // The picture turned so that a face upright in the original needs `o` to be upright again,
    // and the rectangle mapped along.
    static std::pair<cv::Mat, cv::Rect> turned(const cv::Mat& pic, cv::Rect r, te::Orientation o) {
        cv::Mat out;
        const int W = pic.cols, H = pic.rows;
        switch (o) {
        case te::Orientation::Rot90:  // face top points left: picture turned counter-clockwise
            cv::rotate(pic, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            return {out, cv::Rect(r.y, W - r.x - r.width, r.height, r.width)};
        case te::Orientation::Rot270:
            cv::rotate(pic, out, cv::ROTATE_90_CLOCKWISE);
            return {out, cv::Rect(H - r.y - r.height, r.x, r.height, r.width)};
        case te::Orientation::Rot180:
            cv::rotate(pic, out, cv::ROTATE_180);
            return {out, cv::Rect(W - r.x - r.width, H - r.y - r.height, r.width, r.height)};
        case te::Orientation::Up:
            break;
        }
        return {pic, r};
    }

    cv::Mat picture_;
    std::vector<cv::Rect> faces_;
};

TEST_F(FacePipeline, OrientationCodeTurnsTheFaceUprightForFeaturesAndEstimates) {
    te::FaceRecognizer recognizer(TAMBLET_MODEL_DIR);
    te::FaceEstimator estimator(TAMBLET_MODEL_DIR);
    const cv::Rect face = faces_[0];
    const te::Feature upright = recognizer.extract(picture_, {face, te::Orientation::Up});
    const te::AgeGender uprightAg = estimator.estimate(picture_, {{face, te::Orientation::Up}}).front();
    for (auto o : {te::Orientation::Rot90, te::Orientation::Rot270, te::Orientation::Rot180}) {
        const auto [pic, rect] = turned(picture_, face, o);
        const te::Feature f = recognizer.extract(pic, {rect, o});
        EXPECT_LT(te::descriptorDistance(f.descriptor, upright.descriptor), 1e-3) << int(o);
        const te::AgeGender ag = estimator.estimate(pic, {{rect, o}}).front();
        EXPECT_NEAR(ag.age, uprightAg.age, 0.05) << int(o);
        EXPECT_NEAR(ag.maleProbability, uprightAg.maleProbability, 1e-3) << int(o);
        // Read as upright, the turned face is not the same face to the nets.
        const te::Feature wrong = recognizer.extract(pic, {rect, te::Orientation::Up});
        EXPECT_GT(te::descriptorDistance(wrong.descriptor, upright.descriptor), 0.1) << int(o);
    }
}

TEST_F(FacePipeline, EstimatesFollowTheInputOrder) {
    te::FaceEstimator estimator(TAMBLET_MODEL_DIR);
    std::vector<te::FaceRegion> regions;
    for (const auto& r : faces_) regions.push_back({r, te::Orientation::Up});
    const auto forward = estimator.estimate(picture_, regions);
    std::vector<te::FaceRegion> reversed(regions.rbegin(), regions.rend());
    const auto backward = estimator.estimate(picture_, reversed);
    ASSERT_EQ(forward.size(), regions.size());
    ASSERT_EQ(backward.size(), regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_NEAR(forward[i].age, backward[regions.size() - 1 - i].age, 1e-3);
        EXPECT_NEAR(forward[i].maleProbability, backward[regions.size() - 1 - i].maleProbability, 1e-5);
        // One at a time gives what the batch gives.
        const auto single = estimator.estimate(picture_, {regions[i]}).front();
        EXPECT_NEAR(single.age, forward[i].age, 1e-3);
    }
    // More faces than one batch holds (16): order kept across batches.
    std::vector<te::FaceRegion> many;
    for (int i = 0; i < 20; ++i) many.push_back(regions[static_cast<std::size_t>(i) % regions.size()]);
    const auto manyOut = estimator.estimate(picture_, many);
    ASSERT_EQ(manyOut.size(), many.size());
    for (std::size_t i = 0; i < many.size(); ++i) EXPECT_NEAR(manyOut[i].age, forward[i % regions.size()].age, 1e-3) << i;
    // The people of this photo are not all alike to the net.
    EXPECT_GT(std::abs(forward[0].age - forward[1].age) + std::abs(forward[0].age - forward[2].age), 1.0);
}

// A group is shared among lanes of nets: each face must come out exactly as when it is
// estimated alone (memo off, so every figure is computed), and a bad face anywhere in the group
// fails the whole call as it does alone.
TEST_F(FacePipeline, GroupEstimatesEqualEachFaceAloneAndABadFaceFailsTheCall) {
    tamblet::memo::FaceMemo& memo = tamblet::memo::FaceMemo::shared();
    const tamblet::memo::MemoLimits saved = memo.limits();
    memo.setLimits({0, saved.bytes});
    te::FaceEstimator estimator(TAMBLET_MODEL_DIR);
    std::vector<te::FaceRegion> regions;
    for (const auto& r : faces_) regions.push_back({r, te::Orientation::Up});
    regions.push_back({faces_[1], te::Orientation::Rot180});
    regions.push_back({faces_[2], te::Orientation::Rot90});
    const auto group = estimator.estimate(picture_, regions);
    ASSERT_EQ(group.size(), regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const auto alone = estimator.estimate(picture_, {regions[i]});
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_EQ(alone[0].age, group[i].age) << i;
        EXPECT_EQ(alone[0].maleProbability, group[i].maleProbability) << i;
    }
    for (std::size_t bad = 0; bad < 3; ++bad) {
        std::vector<te::FaceRegion> withBad = regions;
        withBad[bad].rect = cv::Rect(picture_.cols + 10, 0, 40, 40);  // outside the picture
        try {
            estimator.estimate(picture_, withBad);
            ADD_FAILURE() << "a face outside the picture at " << bad << " was estimated";
        } catch (const te::FaceInputError& e) {
            EXPECT_EQ(e.kind(), te::FaceInputError::InvalidRegion) << bad;
        }
    }
    memo.setLimits(saved);
}

// With two threads the chip's mirror image goes through a second copy of the descriptor in a
// lane of its own: every face's feature must be the one a single thread computes in turn.
TEST_F(FacePipeline, FeatureWithTheMirrorInALaneOfItsOwnEqualsTheOneOfOneThread) {
    const int threads = cv::getNumThreads();
    te::FaceRecognizer recognizer(TAMBLET_MODEL_DIR);
    for (std::size_t i = 0; i < faces_.size(); ++i) {
        cv::setNumThreads(1);
        const te::Feature alone = recognizer.extract(picture_, {faces_[i], te::Orientation::Up});
        cv::setNumThreads(std::max(2, threads));
        const te::Feature laned = recognizer.extract(picture_, {faces_[i], te::Orientation::Up});
        EXPECT_EQ(alone.descriptor, laned.descriptor) << i;
    }
    cv::setNumThreads(threads);
}

TEST_F(FacePipeline, DifferentPeopleOfOnePhotoScoreBelowTheOperatingPointAndAShiftedBoxAbove) {
    for (auto alignment : {te::Alignment::ReferenceSquare, te::Alignment::Similarity}) {
        te::FaceRecognizer recognizer(TAMBLET_MODEL_DIR, alignment);
        const te::ScoreMap& map = te::ScoreMap::of(alignment);
        std::vector<te::Feature> features;
        for (const auto& r : faces_) features.push_back(recognizer.extract(picture_, {r, te::Orientation::Up}));
        for (std::size_t i = 0; i < features.size(); ++i)
            for (std::size_t j = i + 1; j < features.size(); ++j)
                EXPECT_LT(map.score(te::descriptorDistance(features[i].descriptor, features[j].descriptor)), 0.8f)
                    << i << " vs " << j;
        // The same face from a box moved sideways by a twentieth of its width is still the same
        // person. (The landmark net needs detector-like boxes: a box moved up and right by a
        // tenth can move the descriptor by 0.3-0.8.)
        const cv::Rect moved = faces_[1] + cv::Point(faces_[1].width / 20, 0);
        const te::Feature again = recognizer.extract(picture_, {moved, te::Orientation::Up});
        EXPECT_GT(map.score(te::descriptorDistance(again.descriptor, features[1].descriptor)), 0.8f);
    }
}

TEST(AgeGenderDecision, RoundsAgesAndKeepsAnUnsureBandUnknown) {
    struct AgeCase {
        float raw;
        int years;
    } ages[] = {{26.49f, 26}, {26.5f, 27}, {0.3f, 0}, {-4.f, 0}, {std::nanf(""), 0}, {1e9f, 150}};
    for (const auto& c : ages) EXPECT_EQ(te::ageYears(c.raw), c.years) << c.raw;
    // P(male) >= 0.6 is male, <= 0.4 female, whatever the age; between them unknown.
    struct GenderCase {
        float pMale;
        te::Gender gender;
    } genders[] = {
        {0.97f, te::Gender::Male},    {0.6f, te::Gender::Male},      {0.599f, te::Gender::Unknown},
        {0.5f, te::Gender::Unknown},  {0.401f, te::Gender::Unknown}, {0.4f, te::Gender::Female},
        {0.02f, te::Gender::Female},  {0.f, te::Gender::Female},     {1.f, te::Gender::Male},
        {std::nanf(""), te::Gender::Unknown},
    };
    for (const auto& c : genders) EXPECT_EQ(te::genderOf(c.pMale), c.gender) << c.pMale;
}

}  // namespace
