// The recognition, age and gender libraries share one face memo in the process: what one of
// them computed for a face the others take, with the answers they give without the memo.
#include <gtest/gtest.h>

#include "FaceSDK_Age_Estimation.h"
#include "FaceSDK_Face_Recognition.h"
#include "FaceSDK_Gender_Estimation.h"
#include "engine/memo/FaceMemo.h"
#include "facenets_test_support.h"

using namespace facenets_test;
namespace fm = tamblet::memo;

namespace {

class FaceMemoAcrossLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        if (!modelsPresent()) GTEST_SKIP() << "models not fetched into " << TAMBLET_MODEL_DIR;
        ASSERT_EQ(AE_InitAgeEngine(buffer_.data(), buffer_.size(), &age_), FACESDK_OK);
        ASSERT_EQ(GE_InitGenderEngine(buffer_.data(), buffer_.size(), &gender_), FACESDK_OK);
        ASSERT_EQ(FR_InitialEngine(buffer_.data(), buffer_.size(), &recognition_), FACESDK_OK);
        photo_ = demoPhoto(0);
        image_ = offscreen(photo_.bgr);
        for (const auto& f : photo_.faces) {
            rects_.push_back(f.rect);
            orients_.push_back(FACESDK_FOC_0);
        }
        fm::FaceMemo::shared().clear();
        fm::FaceMemo::shared().setLimits({});
    }
    void TearDown() override {
        if (age_) {
            EXPECT_EQ(AE_UninitAgeEngine(age_), FACESDK_OK);
        }
        if (gender_) {
            EXPECT_EQ(GE_UninitGenderEngine(gender_), FACESDK_OK);
        }
        if (recognition_) {
            EXPECT_EQ(FR_UninitialEngine(recognition_), FACESDK_OK);
        }
        fm::FaceMemo::shared().clear();
        fm::FaceMemo::shared().setLimits({});
    }

    struct Answers {
        std::vector<int32_t> ages, genders;
        std::vector<std::vector<uint8_t>> features;
    };
    // The window's order: age and gender of all faces, then a feature per face.
    Answers analyse() {
        Answers a;
        ESTIMATION_FACEINPUT faces{rects_.data(), orients_.data(), int32_t(rects_.size())};
        AE_AGERESULT ages{};
        EXPECT_EQ(AE_AgeEstimation_StaticImage(age_, &image_, &faces, &ages), FACESDK_OK);
        a.ages.assign(ages.pAgeResultArray, ages.pAgeResultArray + ages.lFaceNumber);
        GE_GENDERRESULT genders{};
        EXPECT_EQ(GE_GenderEstimation_StaticImage(gender_, &image_, &faces, &genders), FACESDK_OK);
        a.genders.assign(genders.pGenderResultArray, genders.pGenderResultArray + genders.lFaceNumber);
        for (const auto& r : rects_) {
            FR_FACEINPUT in{r, FACESDK_FOC_0};
            FR_FACEMODEL out{};
            EXPECT_EQ(FR_ExtractFeature(recognition_, &image_, &in, &out), FACESDK_OK);
            a.features.emplace_back(out.pbFeature, out.pbFeature + out.lFeatureSize);
        }
        return a;
    }

    WorkBuffer buffer_;
    FACESDK_HANDLE age_ = nullptr, gender_ = nullptr, recognition_ = nullptr;
    DemoPhoto photo_;
    OFFSCREEN image_{};
    std::vector<__tag_rect> rects_;
    std::vector<int32_t> orients_;
};

TEST_F(FaceMemoAcrossLibraries, OneStoreForAllLibrariesAndTheSameAnswersAsWithout) {
    fm::FaceMemo& memo = fm::FaceMemo::shared();
    ESTIMATION_FACEINPUT faces{rects_.data(), orients_.data(), int32_t(rects_.size())};
    AE_AGERESULT ages{};
    ASSERT_EQ(AE_AgeEstimation_StaticImage(age_, &image_, &faces, &ages), FACESDK_OK);
    // The age library's faces are in the store this program sees: there is only one.
    EXPECT_EQ(memo.size(), rects_.size());

    const Answers with = analyse();
    EXPECT_EQ(memo.size(), rects_.size());  // the others found them, nothing new was kept

    memo.setLimits({0, memo.limits().bytes});
    const Answers without = analyse();
    EXPECT_EQ(memo.size(), 0u);
    EXPECT_EQ(with.ages, without.ages);
    EXPECT_EQ(with.genders, without.genders);
    EXPECT_EQ(with.features, without.features);
    EXPECT_EQ(with.ages.size(), rects_.size());
    EXPECT_EQ(with.features.size(), rects_.size());
}

}  // namespace
