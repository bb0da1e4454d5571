// The identification threshold at the float boundary, through the rule the window applies.
#include "app/MatchRule.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(MatchRule, StrictlyAboveEightTenthsAtTheFloatBoundary) {
    const float nearest = 0.8f;  // 0.800000011920929
    const float below = std::nextafter(nearest, 0.0f);  // 0.7999999523
    EXPECT_GT(static_cast<double>(nearest), 0.8);
    EXPECT_TRUE(IsGalleryMatch(nearest));
    EXPECT_FALSE(IsGalleryMatch(below));
    EXPECT_FALSE(IsGalleryMatch(0.0f));
    EXPECT_TRUE(IsGalleryMatch(1.0f));
}
