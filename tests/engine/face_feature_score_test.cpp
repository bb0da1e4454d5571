// Feature blocks (what leaves the engine as bytes and comes back) and the distance-to-score map.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/face/FeatureBlock.h"
#include "engine/face/ScoreMap.h"

namespace te = tamblet::engine;

namespace {

// Element i holds 0.01 * i - 0.5, so element 0 is -0.5 and element 10 about -0.4. The values are
// finite and differ from one another, so a moved or swapped element shows up when descriptors are
// compared.
te::Feature sampleFeature() {
    te::Feature f;
    f.alignment = te::Alignment::Similarity;
    for (int i = 0; i < te::kDescriptorSize; ++i) f.descriptor[static_cast<std::size_t>(i)] = 0.01f * float(i) - 0.5f;
    return f;
}

}  // namespace

TEST(FeatureBlock, RoundTripsBothAlignments) {
    for (auto alignment : {te::Alignment::ReferenceSquare, te::Alignment::Similarity}) {
        te::Feature f = sampleFeature();
        f.alignment = alignment;
        const auto bytes = te::encodeFeature(f);
        ASSERT_EQ(bytes.size(), te::kFeatureBlockSize);
        EXPECT_EQ(std::memcmp(bytes.data(), "TBFD", 4), 0);
        const auto back = te::decodeFeature(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->alignment, alignment);
        // Compared without tolerance: encoding must keep each float exactly, not merely closely.
        EXPECT_EQ(back->descriptor, f.descriptor);
    }
}

// Each case departs from a good block in one respect only, so a refusal can be traced to that one
// check.
TEST(FeatureBlock, RefusesEveryMalformedBlock) {
    const auto good = te::encodeFeature(sampleFeature());
    struct Case {
        const char* what;
        std::size_t offset;  // byte to change (ignored when size differs)
        std::uint8_t value;
        std::ptrdiff_t size;
    } cases[] = {
        {"one byte short", 0, 0, std::ptrdiff_t(te::kFeatureBlockSize) - 1},
        {"one byte long", 0, 0, std::ptrdiff_t(te::kFeatureBlockSize) + 1},
        {"empty", 0, 0, 0},
        {"negative size", 0, 0, -5},
        {"magic", 0, 'X', std::ptrdiff_t(te::kFeatureBlockSize)},
        {"version", 4, 2, std::ptrdiff_t(te::kFeatureBlockSize)},
        {"dimension", 6, 64, std::ptrdiff_t(te::kFeatureBlockSize)},
        {"alignment code", 8, 7, std::ptrdiff_t(te::kFeatureBlockSize)},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        bytes.resize(bytes.size() + 8, 0);  // readable slack: a wrong size must not be read anyway
        // For a wrong size the content stays that of a good block, so only the size argument can
        // cause the refusal. The size is signed, which lets -5 arrive as a negative number.
        if (c.size == std::ptrdiff_t(te::kFeatureBlockSize)) bytes[c.offset] = c.value;
        EXPECT_FALSE(te::decodeFeature(bytes.data(), c.size)) << c.what;
    }
    // The size is the right one here, so a size check alone would not stop the null pointer from
    // being read.
    EXPECT_FALSE(te::decodeFeature(nullptr, std::ptrdiff_t(te::kFeatureBlockSize)));
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        std::vector<std::uint8_t> bytes = good;
        // Overwrites descriptor element 77, which starts 308 bytes after the header. Header and
        // size stay good, so the decoder has to look at the values themselves. memcpy avoids
        // writing a float through a byte pointer.
        std::memcpy(bytes.data() + te::kFeatureHeaderSize + 77 * sizeof(float), &bad, sizeof bad);
        EXPECT_FALSE(te::decodeFeature(bytes.data(), std::ptrdiff_t(bytes.size()))) << bad;
    }
}

TEST(ScoreMap, IsAStrictlyFallingMapOntoZeroOneWithPointEightAtTheThreshold) {
    for (auto alignment : {te::Alignment::ReferenceSquare, te::Alignment::Similarity}) {
        const te::ScoreMap& m = te::ScoreMap::of(alignment);
        EXPECT_NEAR(m.score(m.threshold), 0.8f, 1e-6);
        // Acceptance is score > 0.8, so a distance just under the threshold must pass and one just
        // over it must not.
        EXPECT_GT(m.score(m.threshold - 1e-3), 0.8f);
        EXPECT_LT(m.score(m.threshold + 1e-3), 0.8f);
        // Starts above the highest possible score, so the first step has nothing to fail against.
        float previous = 2.f;
        for (double d = 0; d < 2.0; d += 0.01) {
            const float s = m.score(d);
            EXPECT_GE(s, 0.f);
            EXPECT_LE(s, 1.f);
            // Equal neighbours are allowed, since scores close to 0 or 1 can round to the same
            // float.
            EXPECT_LE(s, previous) << d;
            previous = s;
        }
        EXPECT_GT(m.score(0.0), 0.99f);
        EXPECT_LT(m.score(1.2), 0.01f);
    }
}

TEST(ScoreMap, ExtremeDistancesRaiseNoFloatingPointException) {
    // Matching runs with invalid, zero-divide and overflow traps enabled by the program, and a
    // crafted block can carry values near FLT_MAX.
    const te::ScoreMap& m = te::ScoreMap::of(te::Alignment::Similarity);
    // The flags are sticky: one left raised by earlier code would fail the check below.
    std::feclearexcept(FE_ALL_EXCEPT);
    const float far = m.score(std::numeric_limits<double>::max());
    const float inf = m.score(std::numeric_limits<double>::infinity());
    // An ordered comparison such as < on a quiet NaN raises FE_INVALID, so the map must sort out
    // NaN without one.
    const float nan = m.score(std::numeric_limits<double>::quiet_NaN());
    // Underflow and inexact are left out, as a score this close to zero may raise them.
    EXPECT_FALSE(std::fetestexcept(FE_OVERFLOW | FE_INVALID | FE_DIVBYZERO));
    // NaN gets the lowest score, so an undefined distance can never count as a match.
    EXPECT_EQ(nan, 0.f);
    EXPECT_LT(far, 1e-20f);
    EXPECT_LT(inf, 1e-20f);
}
