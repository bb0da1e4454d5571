// Lanes: every lane and every index runs exactly once, lanes run at once, a failing lane does
// not stop the others and the lowest failing lane's exception comes out, and a call made
// inside a lane runs on that lane's thread alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/graph/Lanes.h"

namespace te = tamblet::engine;

namespace {

TEST(Lanes, EveryLaneRunsOnceAndTwoLanesRunAtOnce) {
    for (const int lanes : {0, 1, 2, 3}) {
        std::vector<std::atomic<int>> runs(4);
        te::runLanes(lanes, [&](int k) { ++runs[static_cast<std::size_t>(k)]; });
        for (int k = 0; k < 4; ++k) EXPECT_EQ(runs[static_cast<std::size_t>(k)], k < lanes ? 1 : 0) << lanes << " lanes, lane " << k;
    }
    // Each lane waits for the other to arrive: in turn, this would never end (bounded here).
    std::atomic<int> arrived{0};
    std::atomic<bool> met{true};
    te::runLanes(2, [&](int) {
        ++arrived;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (arrived < 2)
            if (std::chrono::steady_clock::now() > until) {
                met = false;
                return;
            }
    });
    EXPECT_TRUE(met) << "the two lanes did not run at the same time";
}

TEST(Lanes, AFailingLaneLetsTheOthersEndAndTheLowestFailureComesOut) {
    std::atomic<int> ended{0};
    try {
        te::runLanes(3, [&](int k) {
            if (k > 0) throw std::runtime_error("lane " + std::to_string(k));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++ended;
        });
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "lane 1");
    }
    EXPECT_EQ(ended, 1);
}

TEST(Lanes, RangesCoverEveryIndexOnceInContiguousParts) {
    for (const auto& [count, threads] : std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {7, 1}, {7, 2}, {7, 3}, {2, 5}, {512, 2}}) {
        std::vector<std::atomic<int>> hits(static_cast<std::size_t>(count));
        std::atomic<int> parts{0};
        te::forRanges(count, threads, [&](int b, int e) {
            EXPECT_LT(b, e);
            ++parts;
            for (int i = b; i < e; ++i) ++hits[static_cast<std::size_t>(i)];
        });
        for (int i = 0; i < count; ++i) EXPECT_EQ(hits[static_cast<std::size_t>(i)], 1) << count << "/" << threads << " at " << i;
        EXPECT_EQ(parts, count == 0 ? 0 : std::min(count, std::max(1, threads))) << count << "/" << threads;
    }
}

TEST(Lanes, ACallInsideALaneStaysOnItsThread) {
    std::vector<std::set<std::thread::id>> inner(2);
    te::runLanes(2, [&](int k) {
        te::forRanges(100, 2, [&](int, int) { inner[static_cast<std::size_t>(k)].insert(std::this_thread::get_id()); });
    });
    for (const auto& ids : inner) EXPECT_EQ(ids.size(), 1u);
}

}  // namespace
