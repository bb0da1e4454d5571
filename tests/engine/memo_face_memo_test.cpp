// The process-wide face memo: the store itself (exact keys, copies, bounds, threads) and the
// engine's use of it (a hit is exactly what recomputing gives; anything the result depends on
// is in the key, nothing else is).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/face/FaceEstimator.h"
#include "engine/face/FaceMemoKey.h"
#include "engine/face/FaceRecognizer.h"
#include "engine/memo/FaceMemo.h"
#include "SampleFaces.h"

namespace te = tamblet::engine;
namespace fm = tamblet::memo;

namespace {

// ---- The store ----------------------------------------------------------------------------

fm::KeyView keyOver(const cv::Mat& pixels, std::int32_t tag) {
    fm::KeyView k;
    k.header = {pixels.cols, pixels.rows, 1, 2, 3, 4, 0, 1, 0, 0, pixels.cols, pixels.rows};
    k.header.left = tag;
    k.pixels = pixels.ptr<std::uint8_t>();
    k.rowBytes = pixels.cols * pixels.elemSize();
    k.stride = pixels.step[0];
    k.rows = pixels.rows;
    return k;
}

fm::FaceResult resultTagged(double tag) {
    fm::FaceResult r;
    for (std::size_t i = 0; i < r.landmarks.size(); ++i) r.landmarks[i] = tag + double(i);
    return r;
}

cv::Mat noise(int w, int h, int seed) {
    cv::Mat m(h, w, CV_8UC3);
    cv::theRNG().state = std::uint64_t(seed) + 1;
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
    return m;
}

TEST(FaceMemoStore, FindsOnlyAnEqualKeyAndKeepsItsOwnCopies) {
    fm::FaceMemo memo;
    const cv::Mat picture = noise(40, 30, 1);
    const cv::Mat area = picture(cv::Rect(5, 4, 20, 10));  // rows with a stride wider than the row
    const fm::KeyView key = keyOver(area, 7);
    memo.store(key, resultTagged(100));

    // The same bytes elsewhere (packed, other stride) are the same key.
    const cv::Mat packed = area.clone();
    auto hit = memo.find(keyOver(packed, 7));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->landmarks, resultTagged(100).landmarks);
    hit->landmarks[0] = -1;  // a copy: the store is not changed through it
    EXPECT_EQ(memo.find(key)->landmarks[0], 100.0);

    // Every header field and every byte counts.
    struct Case {
        const char* what;
        void (*change)(fm::KeyHeader&);
    };
    const Case fields[] = {
        {"picture width", [](fm::KeyHeader& h) { ++h.pictureWidth; }},
        {"picture height", [](fm::KeyHeader& h) { ++h.pictureHeight; }},
        {"left", [](fm::KeyHeader& h) { ++h.left; }},
        {"top", [](fm::KeyHeader& h) { ++h.top; }},
        {"width", [](fm::KeyHeader& h) { ++h.width; }},
        {"height", [](fm::KeyHeader& h) { ++h.height; }},
        {"orientation", [](fm::KeyHeader& h) { ++h.orientation; }},
        {"landmark model", [](fm::KeyHeader& h) { ++h.landmarkModel; }},
        {"area left", [](fm::KeyHeader& h) { ++h.areaLeft; }},
        {"area top", [](fm::KeyHeader& h) { ++h.areaTop; }},
    };
    for (const Case& c : fields) {
        fm::KeyView other = key;
        c.change(other.header);
        EXPECT_FALSE(memo.find(other)) << c.what;
    }
    for (const cv::Point at : {cv::Point(0, 0), cv::Point(19, 9), cv::Point(11, 5)}) {
        cv::Mat changed = packed.clone();
        changed.at<cv::Vec3b>(at)[2] ^= 1;
        EXPECT_FALSE(memo.find(keyOver(changed, 7))) << at;
    }
    // Fewer rows of the same bytes are not the same key either.
    fm::KeyView shorter = keyOver(packed, 7);
    shorter.rows -= 1;
    EXPECT_FALSE(memo.find(shorter));

    // The stored bytes are a copy: changing the caller's picture afterwards is a miss, not a
    // hit on changed pixels.
    cv::Mat source = noise(20, 10, 2);
    memo.store(keyOver(source, 8), resultTagged(200));
    const cv::Mat before = source.clone();
    source.at<cv::Vec3b>(3, 3)[0] ^= 0x80;
    EXPECT_FALSE(memo.find(keyOver(source, 8)));
    EXPECT_TRUE(memo.find(keyOver(before, 8)));
}

// Each library stores what it knows of a face; what another one kept before stays.
TEST(FaceMemoStore, LaterResultsKeepTheAgeGenderAndDescriptorAlreadyKept) {
    fm::FaceMemo memo;
    const cv::Mat px = noise(8, 8, 3);
    fm::FaceResult full = resultTagged(1);
    full.hasAgeGender = true;
    full.ageGenderModel = 5;
    full.age = 33.5f;
    full.maleProbability = 0.25f;
    full.hasDescriptor = true;
    full.descriptorOwner = 9;
    full.descriptor[0] = 0.5f;
    full.descriptor[127] = -0.25f;
    memo.store(keyOver(px, 1), full);
    memo.store(keyOver(px, 1), resultTagged(1));  // the detector's landmarks alone
    auto got = memo.find(keyOver(px, 1));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->hasAgeGender);
    EXPECT_EQ(got->ageGenderModel, 5);
    EXPECT_EQ(got->age, 33.5f);
    EXPECT_EQ(got->maleProbability, 0.25f);
    EXPECT_TRUE(got->hasDescriptor);
    EXPECT_EQ(got->descriptorOwner, 9);
    EXPECT_EQ(got->descriptor, full.descriptor);
    fm::FaceResult aged = resultTagged(1);  // an age call's result, which knows no descriptor
    aged.hasAgeGender = true;
    aged.ageGenderModel = 6;
    aged.age = 40.f;
    memo.store(keyOver(px, 1), aged);
    got = memo.find(keyOver(px, 1));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ageGenderModel, 6);
    EXPECT_EQ(got->age, 40.f);
    EXPECT_TRUE(got->hasDescriptor);
    EXPECT_EQ(got->descriptor, full.descriptor);
    EXPECT_EQ(memo.size(), 1u);
}

TEST(FaceMemoStore, AGroupIsFoundFromAnyOfItsFacesTheNewestFirst) {
    fm::FaceMemo memo;
    auto face = [](std::int32_t left) {
        fm::KeyHeader h{640, 480, left, 10, 50, 60, 0, 1, 0, 0, 640, 480};
        return h;
    };
    EXPECT_TRUE(memo.groupOf(face(1)).empty());
    memo.noteGroup({face(1)});  // one face is no group
    EXPECT_TRUE(memo.groupOf(face(1)).empty());
    const std::vector<fm::KeyHeader> first{face(1), face(2), face(3)}, second{face(3), face(4)};
    memo.noteGroup(first);
    memo.noteGroup(second);
    EXPECT_EQ(memo.groupOf(face(1)), first);
    EXPECT_EQ(memo.groupOf(face(3)), second);
    EXPECT_TRUE(memo.groupOf(face(5)).empty());
    memo.noteGroup(first);  // noted again: the newest
    EXPECT_EQ(memo.groupOf(face(3)), first);
    // Only the last kGroups are kept.
    for (std::int32_t g = 0; g < std::int32_t(fm::FaceMemo::kGroups); ++g) memo.noteGroup({face(100 + 2 * g), face(101 + 2 * g)});
    EXPECT_TRUE(memo.groupOf(face(1)).empty());
    EXPECT_FALSE(memo.groupOf(face(100)).empty());
    memo.clear();
    EXPECT_TRUE(memo.groupOf(face(100)).empty());
    memo.setLimits({0, std::size_t(1) << 20});  // off: nothing is noted
    memo.noteGroup(first);
    EXPECT_TRUE(memo.groupOf(face(1)).empty());
}

TEST(FaceMemoStore, KeepsTheMostRecentlyUsedWithinTheFaceCount) {
    fm::FaceMemo memo({3, std::size_t(1) << 30});
    std::vector<cv::Mat> px;
    for (int i = 0; i < 5; ++i) px.push_back(noise(10, 10, 10 + i));
    for (int i = 0; i < 3; ++i) memo.store(keyOver(px[i], i), resultTagged(i));
    ASSERT_TRUE(memo.find(keyOver(px[0], 0)));  // 0 is now the most recent; 1 the oldest
    memo.store(keyOver(px[3], 3), resultTagged(3));
    EXPECT_EQ(memo.size(), 3u);
    EXPECT_FALSE(memo.find(keyOver(px[1], 1)));
    for (int i : {0, 2, 3}) EXPECT_TRUE(memo.find(keyOver(px[i], i))) << i;

    memo.setLimits({1, std::size_t(1) << 30});  // takes effect at once
    EXPECT_EQ(memo.size(), 1u);
    EXPECT_TRUE(memo.find(keyOver(px[3], 3)));

    memo.setLimits({0, std::size_t(1) << 30});  // off
    memo.store(keyOver(px[4], 4), resultTagged(4));
    EXPECT_EQ(memo.size(), 0u);
    EXPECT_FALSE(memo.find(keyOver(px[4], 4)));
}

TEST(FaceMemoStore, StaysWithinTheByteCap) {
    const cv::Mat small = noise(100, 100, 20), other = noise(100, 100, 21), third = noise(100, 100, 22);
    const std::size_t cost = 100 * 100 * 3 + fm::FaceMemo::kEntryOverhead;
    fm::FaceMemo memo({32, 2 * cost + cost / 2});
    memo.store(keyOver(small, 1), resultTagged(1));
    memo.store(keyOver(other, 2), resultTagged(2));
    EXPECT_EQ(memo.bytes(), 2 * cost);
    memo.store(keyOver(third, 3), resultTagged(3));
    EXPECT_EQ(memo.size(), 2u);
    EXPECT_LE(memo.bytes(), memo.limits().bytes);
    EXPECT_FALSE(memo.find(keyOver(small, 1)));
    EXPECT_TRUE(memo.find(keyOver(third, 3)));

    // An entry larger than the cap is not kept, and does not push the others out.
    const cv::Mat big = noise(300, 300, 23);
    memo.store(keyOver(big, 4), resultTagged(4));
    EXPECT_FALSE(memo.find(keyOver(big, 4)));
    EXPECT_EQ(memo.size(), 2u);

    memo.clear();
    EXPECT_EQ(memo.size(), 0u);
    EXPECT_EQ(memo.bytes(), 0u);
}

TEST(FaceMemoStore, ModelNumbersFollowTheContents) {
    fm::FaceMemo memo;
    const std::vector<std::uint8_t> a{1, 2, 3}, b{1, 2, 4}, aAgain{1, 2, 3};
    const auto ia = memo.modelId(a), ib = memo.modelId(b);
    EXPECT_NE(ia, ib);
    EXPECT_EQ(memo.modelId(aAgain), ia);
}

TEST(FaceMemoStore, ManyThreadsAtOnceKeepTheBoundsAndTheRightResults) {
    const std::size_t cost = 16 * 16 * 3 + fm::FaceMemo::kEntryOverhead;
    fm::FaceMemo memo({8, 6 * cost});
    std::vector<cv::Mat> px;
    for (int i = 0; i < 24; ++i) px.push_back(noise(16, 16, 100 + i));
    std::atomic<int> wrong{0}, hits{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                // Mostly four busy faces, now and then one of the others.
                const int i = round % 4 == 0 ? (round * 7 + t * 5) % 24 : (round / 4 + t) % 4;
                if (auto r = memo.find(keyOver(px[i], i))) {
                    ++hits;
                    if (r->landmarks != resultTagged(i).landmarks) ++wrong;
                } else {
                    memo.store(keyOver(px[i], i), resultTagged(i));
                }
                if (memo.size() > 8 || memo.bytes() > 6 * cost) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(hits.load(), 0);
    EXPECT_LE(memo.size(), 6u);
}

// ---- The engine on real faces ---------------------------------------------------------------

class FaceMemoOnFaces : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(std::string(TAMBLET_MODEL_DIR) + "/face_recognition_model.bin")) return;
        estimator_ = new te::FaceEstimator(TAMBLET_MODEL_DIR);
        recognizer_ = new te::FaceRecognizer(TAMBLET_MODEL_DIR);
        landmarkModel_ = te::memoModelId(te::WeightSet::load(TAMBLET_MODEL_DIR, te::LandmarkNet::kModelName));
        ageGenderModel_ = te::memoModelId(te::WeightSet::load(TAMBLET_MODEL_DIR, te::AgeGenderNet::kModelName));
    }
    static void TearDownTestSuite() {
        delete estimator_;
        delete recognizer_;
        estimator_ = nullptr;
        recognizer_ = nullptr;
    }

    void SetUp() override {
        if (!estimator_) GTEST_SKIP() << "models not fetched into " << TAMBLET_MODEL_DIR;
        const SampleFaces sample = LoadSampleFaces();
        picture_ = sample.picture;
        ASSERT_FALSE(picture_.empty());
        for (const cv::Rect& box : sample.boxes) regions_.push_back({box, te::Orientation::Up});
        ASSERT_EQ(regions_.size(), 3u);
        memo().clear();
        memo().setLimits({});
    }
    void TearDown() override {
        memo().clear();
        memo().setLimits({});
    }

    static fm::FaceMemo& memo() { return fm::FaceMemo::shared(); }

    // The picture turned counter-clockwise, where face i needs Rot90 to be upright.
    std::pair<cv::Mat, te::FaceRegion> turned(std::size_t i) const {
        cv::Mat out;
        cv::rotate(picture_, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        const cv::Rect r = regions_[i].rect;
        return {out, {cv::Rect(r.y, picture_.cols - r.x - r.width, r.height, r.width), te::Orientation::Rot90}};
    }

    // Results computed with the memo off.
    std::vector<te::AgeGender> freshEstimates(const cv::Mat& pic, const std::vector<te::FaceRegion>& regions) {
        const auto limits = memo().limits();
        memo().setLimits({0, limits.bytes});
        auto out = estimator_->estimate(pic, regions);
        memo().setLimits(limits);
        return out;
    }
    te::Feature freshFeature(const cv::Mat& pic, const te::FaceRegion& region) {
        const auto limits = memo().limits();
        memo().setLimits({0, limits.bytes});
        auto out = recognizer_->extract(pic, region);
        memo().setLimits(limits);
        return out;
    }

    static bool same(const te::AgeGender& a, const te::AgeGender& b) {
        return std::memcmp(&a.age, &b.age, sizeof a.age) == 0 &&
               std::memcmp(&a.maleProbability, &b.maleProbability, sizeof a.maleProbability) == 0;
    }
    static bool same(const te::Feature& a, const te::Feature& b) {
        return a.descriptor.size() == b.descriptor.size() &&
               std::memcmp(a.descriptor.data(), b.descriptor.data(), a.descriptor.size() * sizeof a.descriptor[0]) == 0;
    }

    inline static te::FaceEstimator* estimator_ = nullptr;
    inline static te::FaceRecognizer* recognizer_ = nullptr;
    inline static std::int32_t landmarkModel_ = 0, ageGenderModel_ = 0;
    cv::Mat picture_;
    std::vector<te::FaceRegion> regions_;
};

// What lets one library's results stand in for another's: the nets give a face the same bits
// in a batch as alone.
TEST_F(FaceMemoOnFaces, ABatchGivesEachFaceWhatItGetsAlone) {
    const auto batch = freshEstimates(picture_, regions_);
    for (std::size_t i = 0; i < regions_.size(); ++i)
        EXPECT_TRUE(same(batch[i], freshEstimates(picture_, {regions_[i]}).front())) << i;
}

TEST_F(FaceMemoOnFaces, AHitIsExactlyTheRecomputedResult) {
    for (const bool turnedFaces : {false, true}) {
        memo().clear();
        cv::Mat pic = picture_;
        std::vector<te::FaceRegion> regions = regions_;
        if (turnedFaces) {
            regions.clear();
            for (std::size_t i = 0; i < regions_.size(); ++i) {
                auto [p, r] = turned(i);
                pic = p;
                regions.push_back(r);
            }
        }
        const auto fresh = freshEstimates(pic, regions);
        std::vector<te::Feature> freshFeatures;
        for (const auto& r : regions) freshFeatures.push_back(freshFeature(pic, r));

        memo().clear();
        const auto first = estimator_->estimate(pic, regions);  // computed and kept
        ASSERT_EQ(memo().size(), regions.size());
        const auto again = estimator_->estimate(pic, regions);  // from the memo
        ASSERT_EQ(again.size(), fresh.size());
        for (std::size_t i = 0; i < regions.size(); ++i) {
            EXPECT_TRUE(same(first[i], fresh[i])) << i << " turned " << turnedFaces;
            EXPECT_TRUE(same(again[i], fresh[i])) << i << " turned " << turnedFaces;
        }
        // The recognizer takes the landmarks the estimator kept: the same feature bits.
        for (std::size_t i = 0; i < regions.size(); ++i)
            EXPECT_TRUE(same(recognizer_->extract(pic, regions[i]), freshFeatures[i])) << i << " turned " << turnedFaces;
        EXPECT_EQ(memo().size(), regions.size());
    }
}

// A planted entry shows which pictures and regions find it: a found entry gives its marker age,
// a missed one the net's own estimate.
TEST_F(FaceMemoOnFaces, TheKeyHoldsWhatTheResultDependsOnAndNothingElse) {
    constexpr float kMarker = 1234.5f;
    for (const bool turnedFace : {false, true}) {
        cv::Mat base = picture_;
        te::FaceRegion region = regions_[1];
        if (turnedFace) std::tie(base, region) = turned(1);
        const cv::Rect area = te::keyArea(region, base.size());
        const cv::Rect pic(0, 0, base.cols, base.rows);
        ASSERT_NE(area, pic) << "the face's area must leave pixels outside it";

        struct Case {
            std::string what;
            bool found;
            cv::Mat picture;
            te::FaceRegion region;
        };
        std::vector<Case> cases;
        cases.push_back({"unchanged", true, base, region});
        auto withPixel = [&](cv::Point at) {
            cv::Mat m = base.clone();
            m.at<cv::Vec3b>(at)[1] ^= 1;
            return m;
        };
        for (const cv::Point at : {region.rect.tl(), region.rect.br() - cv::Point(1, 1), area.tl(),
                                   area.br() - cv::Point(1, 1), cv::Point(area.x, area.br().y - 1)})
            cases.push_back({"pixel inside the area at " + std::to_string(at.x) + "," + std::to_string(at.y), false,
                             withPixel(at), region});
        for (const cv::Point at : {cv::Point(area.x - 1, area.y), cv::Point(area.br().x, area.y),
                                   cv::Point(area.x, area.y - 1), cv::Point(area.x, area.br().y)})
            if (pic.contains(at))
                cases.push_back({"pixel outside the area at " + std::to_string(at.x) + "," + std::to_string(at.y), true,
                                 withPixel(at), region});
        const auto other = region.orientation == te::Orientation::Up ? te::Orientation::Rot180 : te::Orientation::Rot270;
        cases.push_back({"orientation", false, base, {region.rect, other}});
        cases.push_back({"rect moved", false, base, {region.rect + cv::Point(1, 0), region.orientation}});
        cases.push_back({"rect grown", false, base, {region.rect + cv::Size(0, 1), region.orientation}});
        {
            // Same area bytes at the same place, one more column on the far side.
            cv::Mat wider;
            cv::copyMakeBorder(base, wider, 0, 0, 0, 1, cv::BORDER_REPLICATE);
            ASSERT_LT(area.br().x, base.cols);
            cases.push_back({"picture size", false, wider, region});
        }

        // The face's true landmarks with the marker age in place of the net's.
        const auto limits = memo().limits();
        memo().setLimits({0, limits.bytes});
        te::FaceLandmarker landmarker(te::WeightSet::load(TAMBLET_MODEL_DIR, te::LandmarkNet::kModelName));
        const te::Landmarks68 landmarks = landmarker.locate(base, {region}).front().landmarks;
        memo().setLimits(limits);
        fm::FaceResult planted = te::toMemo(landmarks);
        planted.hasAgeGender = true;
        planted.ageGenderModel = ageGenderModel_;
        planted.age = kMarker;

        for (const Case& c : cases) {
            memo().clear();
            memo().store(te::memoKey(base, region, landmarkModel_), planted);
            const float age = estimator_->estimate(c.picture, {c.region}).front().age;
            EXPECT_EQ(age == kMarker, c.found) << c.what << (turnedFace ? " (turned face)" : "");
        }

        // An entry of another age/gender model is not used (its landmarks are).
        memo().clear();
        fm::FaceResult foreign = planted;
        foreign.ageGenderModel = ageGenderModel_ + 1000;
        foreign.age = kMarker;
        memo().store(te::memoKey(base, region, landmarkModel_), foreign);
        EXPECT_NE(estimator_->estimate(base, {region}).front().age, kMarker);
        // ... nor one of another landmark model.
        memo().clear();
        foreign.ageGenderModel = ageGenderModel_;
        memo().store(te::memoKey(base, region, landmarkModel_ + 1000), foreign);
        EXPECT_NE(estimator_->estimate(base, {region}).front().age, kMarker);
    }
}

TEST_F(FaceMemoOnFaces, TheRecognizerUsesKeptLandmarks) {
    const te::FaceRegion region = regions_[0];
    te::FaceLandmarker landmarker(te::WeightSet::load(TAMBLET_MODEL_DIR, te::LandmarkNet::kModelName));
    memo().setLimits({0, memo().limits().bytes});
    te::LocatedFace face = landmarker.locate(picture_, {region}).front();
    memo().setLimits({});
    // Kept landmarks three pixels to the right: the feature is the one of those landmarks.
    face.landmarks = face.landmarks.shifted({3, 0});
    memo().store(te::memoKey(picture_, region, landmarker.memoModel()), te::toMemo(face.landmarks));
    const te::Feature got = recognizer_->extract(picture_, region);
    EXPECT_TRUE(same(got, te::Feature{recognizer_->alignment(), recognizer_->describe(face)}));
    EXPECT_FALSE(same(got, freshFeature(picture_, region)));
}

// After the age call over a photo's faces, the recognizer's first call describes the whole
// group at once, a view per lane: every feature must be the one the face gets alone, also when
// the picture has changed at one face since (that face is no longer the memo's) and for turned
// faces.
TEST_F(FaceMemoOnFaces, FeaturesMadeWithTheGroupEqualEachFaceAlone) {
    const int threads = cv::getNumThreads();
    cv::setNumThreads(std::max(4, threads));
    enum class Change { None, AtTheLastFace, Turned };
    for (const Change change : {Change::None, Change::AtTheLastFace, Change::Turned}) {
        memo().clear();
        cv::Mat estimated = picture_;
        std::vector<te::FaceRegion> regions = regions_;
        if (change == Change::Turned) {
            regions.clear();
            for (std::size_t i = 0; i < regions_.size(); ++i) {
                auto [p, r] = turned(i);
                estimated = p;
                regions.push_back(r);
            }
        }
        estimator_->estimate(estimated, regions);
        cv::Mat pic = estimated;
        if (change == Change::AtTheLastFace) {
            // A pixel of the last face's key area that no other face's area holds.
            const cv::Rect last = te::keyArea(regions.back(), pic.size());
            std::optional<cv::Point> only;
            for (const cv::Point p : {last.tl(), cv::Point(last.br().x - 1, last.y), cv::Point(last.x, last.br().y - 1), last.br() - cv::Point(1, 1)}) {
                bool shared = false;
                for (std::size_t i = 0; i + 1 < regions.size(); ++i) shared |= te::keyArea(regions[i], pic.size()).contains(p);
                if (!shared) only = p;
            }
            ASSERT_TRUE(only);
            pic = estimated.clone();
            pic.at<cv::Vec3b>(*only)[1] ^= 0x40;
        }
        te::FaceRecognizer recognizer(TAMBLET_MODEL_DIR);
        std::vector<te::Feature> features;
        for (std::size_t i = 0; i < regions.size(); ++i) {
            features.push_back(recognizer.extract(pic, regions[i]));
            if (i != 0) continue;
            // The first call has described the others of the group that the memo still holds.
            for (std::size_t j = 1; j < regions.size(); ++j) {
                const auto kept = memo().find(te::memoKey(pic, regions[j], landmarkModel_));
                const bool expected = !(change == Change::AtTheLastFace && j + 1 == regions.size());
                EXPECT_EQ(kept && kept->hasDescriptor, expected) << int(change) << " face " << j;
            }
        }
        for (std::size_t i = 0; i < regions.size(); ++i)
            EXPECT_TRUE(same(features[i], freshFeature(pic, regions[i]))) << int(change) << " face " << i;
    }
    cv::setNumThreads(threads);
}

TEST_F(FaceMemoOnFaces, AnUprightFacesAgeGenderIsKeptOnlyWhenItsCropLiesInTheArea) {
    const te::FaceRegion region = regions_[0];
    const cv::Rect area = te::keyArea(region, picture_.size());
    EXPECT_TRUE(te::ageGenderCropKeyed(region, picture_.size(), area));
    EXPECT_TRUE(te::ageGenderCropKeyed(region, picture_.size(), region.rect));
    for (const cv::Rect out : {area + cv::Size(1, 0), area + cv::Size(0, 1), cv::Rect(area.x - 1, area.y, 5, 5),
                               cv::Rect(area.x, area.y - 1, 5, 5)})
        EXPECT_FALSE(te::ageGenderCropKeyed(region, picture_.size(), out)) << out;
    // A turned face's view is its area: every crop inside the view is keyed.
    EXPECT_TRUE(te::ageGenderCropKeyed({region.rect, te::Orientation::Rot90}, picture_.size(), area));
}

// A descriptor of an upright face is kept only when its chip reads pixels of the key's area
// alone (with the pixel around each corner that interpolation reads).
TEST_F(FaceMemoOnFaces, AnUprightFacesDescriptorIsKeptOnlyWhenItsChipReadsInsideTheArea) {
    const te::FaceRegion region = regions_[0];
    const cv::Size pic = picture_.size();
    const cv::Rect area = te::keyArea(region, pic);
    // The map onto a 150-pixel chip of the square of `side` view pixels at (x, y).
    auto chipOf = [](double x, double y, double side) {
        const double s = 150.0 / side;
        return cv::Matx23d(s, 0, -s * x, 0, s, -s * y);
    };
    const double side = std::min(area.width, area.height) - 2.5;  // a quarter pixel to spare on each side
    struct Case {
        double x, y;
        bool keyed;
    } cases[] = {
        {area.x + 1.25, area.y + 1.25, true},
        {area.x + 0.75, area.y + 1.25, false},
        {area.x + 1.25, area.y + 0.75, false},
        {area.x + area.width - 1.0 - side + 0.25, area.y + 1.25, false},
        {area.x + 1.25, area.y + area.height - 1.0 - side + 0.25, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(te::chipKeyed(region, pic, chipOf(c.x, c.y, side), 150), c.keyed) << c.x << ", " << c.y;
    EXPECT_FALSE(te::chipKeyed(region, pic, chipOf(area.x + 1.25, area.y + 1.25, side + 1), 150));
    // Beyond the picture's edge the chip reads the constant border: only its part inside counts.
    const te::FaceRegion corner{cv::Rect(0, 0, 60, 60), te::Orientation::Up};  // its area: 0..90
    EXPECT_EQ(te::keyArea(corner, pic), cv::Rect(0, 0, 90, 90));
    EXPECT_TRUE(te::chipKeyed(corner, pic, chipOf(-20, -20, 100), 150));
    EXPECT_FALSE(te::chipKeyed(corner, pic, chipOf(-20, -20, 110), 150));
    // A turned face's view is its area: every chip is keyed.
    EXPECT_TRUE(te::chipKeyed({region.rect, te::Orientation::Rot90}, pic, chipOf(-50, -50, 10), 150));
}

}  // namespace
