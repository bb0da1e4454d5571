// LargeBlock: blocks below and from the mapped size are as large as asked and writable to the
// last byte; ownership moves.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "engine/memo/LargeBlock.h"

namespace fm = tamblet::memo;

namespace {

// The sizes sit on both sides of the mapping threshold: one byte below it, exactly on it, and 3 *
// from + 7, which ends off a whole multiple of it.
TEST(LargeBlock, EverySizeIsWholeAndWritable) {
    const std::size_t from = fm::LargeBlock::kMappedFrom;
    for (const std::size_t size : {std::size_t(1), std::size_t(4096), from - 1, from, 3 * from + 7}) {
        fm::LargeBlock block(size);
        ASSERT_NE(block.data(), nullptr) << size;
        EXPECT_EQ(block.size(), size);
        std::memset(block.data(), 0x5A, size);
        EXPECT_EQ(block.data()[0], 0x5A) << size;
        EXPECT_EQ(block.data()[size - 1], 0x5A) << size;
        // Only the lower side is asserted; from the threshold upward, mapped() may answer either
        // way.
        if (size < from) {
            EXPECT_FALSE(block.mapped()) << size;
        }
    }
    // A zero-byte request yields a null pointer and size 0.
    const fm::LargeBlock empty(0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
}

TEST(LargeBlock, OwnershipMoves) {
    for (const std::size_t size : {std::size_t(100), fm::LargeBlock::kMappedFrom + 1}) {
        fm::LargeBlock a(size);
        // Marking the last byte lets the contents be recognised after the move.
        a.data()[size - 1] = 7;
        std::uint8_t* const bytes = a.data();
        fm::LargeBlock b(std::move(a));
        EXPECT_EQ(a.data(), nullptr);
        EXPECT_EQ(a.size(), 0u);
        EXPECT_EQ(b.data(), bytes);
        EXPECT_EQ(b.data()[size - 1], 7);
        fm::LargeBlock c(10);
        c = std::move(b);  // c's own block goes back
        EXPECT_EQ(b.data(), nullptr);
        EXPECT_EQ(c.data(), bytes);
        EXPECT_EQ(c.size(), size);
        // Self-move must keep the block; releasing the target's memory first would lose it.
        c = std::move(c);
        EXPECT_EQ(c.data(), bytes);
    }
}

}  // namespace
