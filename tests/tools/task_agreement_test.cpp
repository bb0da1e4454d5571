// Task-level agreement of the shipped precision (the default: each net int8 where calibrated,
// bf16 where its figures hold, else fp32) with fp32, on the development sets: the same
// number of faces on every picture, each face's box at IoU >= 0.85 with fp32's, no face on
// negatives-dev, groups-dev recall no lower, and on fairface-dev's central faces the stated
// share and right-of-stated within a point and the age range-error within 0.2 y. Also the
// one-to-one matching those figures rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "tools/agreement/TaskAgreement.h"

namespace fs = std::filesystem;
namespace te = tamblet::engine;
using tamblet::tools::jpegsIn;
using tamblet::tools::matchFaces;
using tamblet::tools::readFairfaceLabels;
using tamblet::tools::readGroupCounts;
using tamblet::tools::TaskAgreement;

namespace {

struct MatchCase {
    const char* name;
    std::vector<cv::Rect> reference, other;
    std::vector<double> want;
};

TEST(MatchFaces, PairsEachReferenceFaceWithOneFaceAtMost) {
    const MatchCase cases[] = {
        {"same boxes", {{0, 0, 10, 10}, {20, 0, 10, 10}}, {{20, 0, 10, 10}, {0, 0, 10, 10}}, {1.0, 1.0}},
        {"shifted by a fifth", {{0, 0, 10, 10}}, {{2, 0, 10, 10}}, {80.0 / 120.0}},
        {"a face missing", {{0, 0, 10, 10}, {50, 50, 10, 10}}, {{0, 0, 10, 10}}, {1.0, 0.0}},
        {"one face for two: the larger takes it", {{0, 0, 10, 10}, {0, 0, 12, 12}}, {{0, 0, 12, 12}}, {0.0, 1.0}},
        {"nothing overlapping", {{0, 0, 10, 10}}, {{30, 30, 10, 10}}, {0.0}},
    };
    for (const MatchCase& c : cases) {
        const auto got = matchFaces(c.reference, c.other);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9) << c.name << " face " << i;
    }
}

cv::Mat decode(const fs::path& p) { return cv::imread(p.string(), cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION); }

class DevelopmentSets : public ::testing::TestWithParam<te::Precision> {};

TEST_P(DevelopmentSets, FacesBoxesGenderAndAgeAgreeWithFp32) {
    const te::Precision tested = GetParam();
    const fs::path shared = TAMBLET_SHARED_DIR;
    for (const char* set : {"faces-dev", "fairface-dev", "negatives-dev", "groups-dev"})
        if (!fs::is_directory(shared / set)) GTEST_SKIP() << (shared / set) << " is absent";

    TaskAgreement agreement(TAMBLET_MODEL_DIR, te::Precision::Fp32, tested);
    for (const fs::path& f : jpegsIn(shared / "faces-dev")) agreement.add("faces-dev/" + f.filename().string(), decode(f));

    int falseFaces = 0;
    for (const fs::path& f : jpegsIn(shared / "negatives-dev"))
        falseFaces += static_cast<int>(agreement.add("negatives-dev/" + f.filename().string(), decode(f)).size());
    EXPECT_EQ(falseFaces, 0);

    for (const auto& [file, label] : readFairfaceLabels(shared / "fairface-dev"))
        agreement.add("fairface-dev/" + file, decode(shared / "fairface-dev" / file), label);

    // groups-dev recall by count in the tested precision.
    int counted = 0, foundTested = 0;
    for (const auto& [file, faces] : readGroupCounts(shared / "groups-dev")) {
        const auto got = agreement.add("groups-dev/" + file, decode(shared / "groups-dev" / file));
        counted += faces;
        foundTested += std::min(faces, static_cast<int>(got.size()));
    }
    ASSERT_GT(counted, 0);

    const auto& t = agreement.tally();
    std::string differences;
    for (const auto& d : t.differences) differences += "  " + d + "\n";
    EXPECT_EQ(t.sameCount, t.pictures) << "pictures whose faces differ from fp32's:\n" << differences;
    EXPECT_EQ(t.facesAgreeing, t.faces) << "worst IoU " << t.worstIoU << "\n" << differences;
    // Recall in the tested precision; the reference's faces are the same in number (above).
    RecordProperty("groups_recall", std::to_string(double(foundTested) / counted));
    EXPECT_GE(double(foundTested) / counted, 0.95);

    ASSERT_GT(t.reference.faces, 100);
    EXPECT_NEAR(t.tested.statedShare(), t.reference.statedShare(), 1.0);
    EXPECT_NEAR(t.tested.rightShare(), t.reference.rightShare(), 1.0);
    EXPECT_NEAR(t.tested.rangeError(), t.reference.rangeError(), 0.2);
}

// bf16 in every net, asked for with TAMBLET_PRECISION=bf16, is not shipped: it changes the face
// count of a few pictures (devfigures --agree bf16 prints them).
INSTANTIATE_TEST_SUITE_P(Shipped, DevelopmentSets, ::testing::Values(te::Precision::Int8),
                         [](const auto& info) { return std::string(te::precisionName(info.param)); });

}  // namespace
