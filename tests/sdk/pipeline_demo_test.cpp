// The pipeline on the real libraries and the six demo photos: faces, estimates, features
// and scores; the same photo in other pixel formats.
#include <gtest/gtest.h>

#include <QFile>

#include "sdk/FaceSDK.h"
#include "toolkit/Bitmap.h"
#include "toolkit/TrackedHeap.h"

namespace {

const QString kDemo = QStringLiteral(TAMBLET_DEMO_DIR);

struct Analysis {
    bool result = false;
    std::unique_ptr<TFaceBaseInfoList> faces;
    std::unique_ptr<TFaceModels> models;
};

class DemoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sdk_ = new TFaceSDK; }
    static void TearDownTestSuite() {
        delete sdk_;
        sdk_ = nullptr;
    }
    void SetUp() override {
        if (!QFile::exists(kDemo + "/sample1.jpg")) GTEST_SKIP() << "demo photos missing: run scripts/fetch-models.sh";
    }
    static tk::TBitmap Read(int n) {
        tk::TBitmap b;
        EXPECT_TRUE(TFaceSDK::ReadJpegFile(kDemo + QString("/sample%1.jpg").arg(n), b));
        return b;
    }
    static Analysis Analyse(const tk::TBitmap& b) {
        Analysis a;
        a.result = sdk_->DRAGfromBmp(b, a.faces, a.models);
        return a;
    }
    static TFaceSDK* sdk_;
};
TFaceSDK* DemoTest::sdk_ = nullptr;

}  // namespace

TEST_F(DemoTest, EveryDemoFaceIsFoundEstimatedAndDescribed) {
    const int expected[] = {3, 3, 3, 4, 5, 4};
    const std::size_t blocksBefore = tk::LiveBlockCount();
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const tk::TBitmap picture = Read(n);
        Analysis a = Analyse(picture);
        EXPECT_TRUE(a.result);
        ASSERT_EQ(a.faces->Count(), expected[n - 1]);
        ASSERT_EQ(a.models->Count(), expected[n - 1]);  // every demo face gives a feature
        const std::int32_t size = a.models->Items(0).Model.lFeatureSize;
        EXPECT_GT(size, 0);
        for (int i = 0; i < a.faces->Count(); ++i) {
            const TFaceBaseInfo f = a.faces->Items(i);
            EXPECT_GE(f.FaceRect.left, 0);
            EXPECT_GE(f.FaceRect.top, 0);
            EXPECT_LE(f.FaceRect.right, picture.Width());
            EXPECT_LE(f.FaceRect.bottom, picture.Height());
            EXPECT_GT(f.FaceRect.right - f.FaceRect.left, 20);
            EXPECT_GT(f.Age, 5);
            EXPECT_LT(f.Age, 90);
            EXPECT_EQ(a.models->Items(i).Model.lFeatureSize, size);
        }
        // A face matches itself; different people of one photo stay below the identification
        // threshold.
        const FR_FACEMODEL m0 = a.models->Items(0).Model, m1 = a.models->Items(1).Model;
        EXPECT_GT(sdk_->MatchFace(m0, m0), 0.99f);
        EXPECT_LT(sdk_->MatchFace(m0, m1), 0.8f);
        EXPECT_FLOAT_EQ(sdk_->MatchFace(m0, m1), sdk_->MatchFace(m1, m0));
    }
    // Only the stores' features were allocated, and they are gone with the stores.
    EXPECT_EQ(tk::LiveBlockCount(), blocksBefore);
}

TEST_F(DemoTest, OtherPixelFormatsOfAPhotoGiveTheSameFaces) {
    const tk::TBitmap original = Read(1);
    const Analysis reference = Analyse(original);
    ASSERT_EQ(reference.faces->Count(), 3);
    for (tk::TPixelFormat format : {tk::pf32bit, tk::pf16bit, tk::pf15bit, tk::pf8bit}) {
        SCOPED_TRACE(format);
        tk::TBitmap copy = original;
        copy.SetPixelFormat(format);
        const Analysis a = Analyse(copy);
        EXPECT_TRUE(a.result);
        ASSERT_EQ(a.faces->Count(), 3);
        ASSERT_EQ(a.models->Count(), 3);
        for (int i = 0; i < 3; ++i) {
            const TFaceBaseInfo f = a.faces->Items(i), r = reference.faces->Items(i);
            // Within a tenth of the face's width (an 8-bit palette moves boxes by ~13 px of 180).
            const double tolerance = (r.FaceRect.right - r.FaceRect.left) / 10.0;
            EXPECT_NEAR(f.FaceRect.left, r.FaceRect.left, tolerance);
            EXPECT_NEAR(f.FaceRect.top, r.FaceRect.top, tolerance);
            EXPECT_NEAR(f.FaceRect.right, r.FaceRect.right, tolerance);
            EXPECT_NEAR(f.FaceRect.bottom, r.FaceRect.bottom, tolerance);
            // Colour reduction moves the feature a little, not to another person.
            EXPECT_GT(sdk_->MatchFace(a.models->Items(i).Model, reference.models->Items(i).Model), 0.8f);
        }
    }
    // 1 bit per pixel: the engines still get a readable picture and nothing breaks.
    tk::TBitmap mono = original;
    mono.SetPixelFormat(tk::pf1bit);
    const Analysis a = Analyse(mono);
    EXPECT_TRUE(a.result);
    EXPECT_LE(a.models->Count(), a.faces->Count());
}
