/*
 * Tests three small parts of the toolkit: the recording heap, the floating-point exception mask
 * and the debug text channel. Their state outlives a single call, so the tests compare with a
 * value read beforehand or put the earlier sink back. The heap tests look at the change in the
 * live count and at the end of the size list, where the newest blocks stand. The mask tests check
 * that a guard gives the old mask back on normal exit and on a throw.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "toolkit/DebugOutput.h"
#include "toolkit/FpuMask.h"
#include "toolkit/TrackedHeap.h"

TEST(TrackedHeap, RecordsLiveBlocksBySizeUntilFreed) {
    const auto before = tk::LiveBlockCount();
    void* a = tk::HeapAlloc(40);
    void* b = tk::HeapAllocZeroed(1000);
    EXPECT_EQ(tk::LiveBlockCount(), before + 2);
    auto sizes = tk::LiveBlockSizes();
    // Keeps size() - 2 from wrapping below zero. The list runs in order of allocation, so a and b
    // hold the last two places whatever was live before.
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes[sizes.size() - 2], 40u);
    EXPECT_EQ(sizes.back(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char*>(b)[i], 0);
    tk::HeapFree(a);
    tk::HeapFree(b);
    EXPECT_EQ(tk::LiveBlockCount(), before);
}

// Around the size from which blocks are mapped on their own (picture rasters): every block is
// as large as asked, zero-filled when asked, writable to its last byte, recorded until freed.
TEST(TrackedHeap, BlocksOfEverySizeAreWholeZeroedAndRecorded) {
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    // Either side of 2 MiB (2097151 and 2097152 bytes), and a size that is no multiple of a page,
    // so its last byte lies in a partly used one.
    for (const std::size_t size : {std::size_t(1), std::size_t(4096), 2 * kMiB - 1, 2 * kMiB, 5 * kMiB + 3}) {
        const auto before = tk::LiveBlockCount();
        auto* zeroed = static_cast<unsigned char*>(tk::HeapAllocZeroed(size));
        auto* plain = static_cast<unsigned char*>(tk::HeapAlloc(size));
        ASSERT_NE(zeroed, nullptr) << size;
        ASSERT_NE(plain, nullptr) << size;
        // Counted first and checked once, which spares an expectation for each of up to five
        // million bytes.
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < size; ++i) nonZero += zeroed[i] != 0;
        EXPECT_EQ(nonZero, 0u) << size;
        zeroed[size - 1] = 0xA5;
        // For size 1 both writes hit the same byte and the 2 replaces the 1, so only the last byte
        // is checked afterwards.
        plain[0] = 1;
        plain[size - 1] = 2;
        EXPECT_EQ(zeroed[size - 1], 0xA5);
        EXPECT_EQ(plain[size - 1], 2);
        EXPECT_EQ(tk::LiveBlockCount(), before + 2) << size;
        const auto sizes = tk::LiveBlockSizes();
        ASSERT_GE(sizes.size(), 2u);
        EXPECT_EQ(sizes[sizes.size() - 2], size);
        EXPECT_EQ(sizes.back(), size);
        tk::HeapFree(zeroed);
        tk::HeapFree(plain);
        EXPECT_EQ(tk::LiveBlockCount(), before) << size;
        EXPECT_THROW(tk::HeapFree(plain), tk::EInvalidPointer) << size;
    }
}

TEST(TrackedHeap, ZeroSizeAndNullAreNoOps) {
    const auto before = tk::LiveBlockCount();
    EXPECT_EQ(tk::HeapAlloc(0), nullptr);
    tk::HeapFree(nullptr);
    EXPECT_EQ(tk::LiveBlockCount(), before);
}

TEST(TrackedHeap, ForeignOrDoubleFreeIsRefused) {
    int local = 0;
    EXPECT_THROW(tk::HeapFree(&local), tk::EInvalidPointer);
    void* p = tk::HeapAlloc(8);
    tk::HeapFree(p);
    // Follows the first free directly: had the heap handed the address out again in between, the
    // pointer would be live and the free would succeed.
    EXPECT_THROW(tk::HeapFree(p), tk::EInvalidPointer);
}

TEST(TrackedHeap, ImpossibleSizeRaisesOutOfMemory) {
    // 2^63 - 1 on a 64-bit target: beyond any real memory, yet adding a small header to it does
    // not wrap round to a small size.
    EXPECT_THROW(tk::HeapAlloc(static_cast<std::size_t>(-1) / 2), tk::EOutOfMemory);
}

TEST(TrackedHeap, LeakReportListsSizesLargestFirst) {
    EXPECT_EQ(tk::LeakReportText({}), "");
    // The smallest size comes first in the input, so the order checked below cannot simply be the
    // input's. The two 16s must merge into one entry.
    const std::string text = tk::LeakReportText({16, 4096, 16});
    const auto big = text.find("4096 bytes: 1");
    const auto small = text.find("16 bytes: 2");
    ASSERT_NE(big, std::string::npos) << text;
    ASSERT_NE(small, std::string::npos) << text;
    EXPECT_LT(big, small);
}

TEST(FpuMask, SetReadAndRestore) {
    const auto original = tk::GetFpuExceptionMask();
    {
        tk::FpuMaskGuard guard;
        tk::SetFpuExceptionMask(tk::fpuDenormal | tk::fpuUnderflow | tk::fpuPrecision);
        EXPECT_EQ(tk::GetFpuExceptionMask(), unsigned(tk::fpuDenormal | tk::fpuUnderflow | tk::fpuPrecision));
        unsigned short cw;
        // Reads the x87 control word from the processor itself, so the check does not rest on the
        // toolkit's own getter. Its low six bits, 0x3F, are the exception masks.
        __asm__ volatile("fnstcw %0" : "=m"(cw));
        EXPECT_EQ(cw & 0x3F, tk::fpuDenormal | tk::fpuUnderflow | tk::fpuPrecision);
        tk::SetFpuExceptionMask(tk::GetFpuExceptionMask() | tk::fpuInvalid);
        EXPECT_TRUE(tk::GetFpuExceptionMask() & tk::fpuInvalid);
    }
    EXPECT_EQ(tk::GetFpuExceptionMask(), original);
}

TEST(FpuMask, GuardRestoresWhenScopeThrows) {
    const auto original = tk::GetFpuExceptionMask();
    try {
        tk::FpuMaskGuard guard;
        tk::SetFpuExceptionMask(tk::fpuPrecision);
        throw std::runtime_error("escape");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(tk::GetFpuExceptionMask(), original);
}

TEST(DebugOutput, MessagesReachTheSinkUnchanged) {
    std::vector<std::u16string> seen;
    auto previous = tk::SetDebugSink([&](const std::u16string& m) { seen.push_back(m); });
    tk::OutputDebugText(u"相似度 test");
    tk::OutputDebugText(u"");
    // Put back before the ASSERT, which returns on failure and would leave a sink that refers to a
    // destroyed vector.
    tk::SetDebugSink(previous);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], u"相似度 test");
    EXPECT_EQ(seen[1], u"");
}

// The engines may log from a worker thread: a sink is entered by one thread at a time, and
// every message of every thread arrives whole.
TEST(DebugOutput, WritersOnSeveralThreadsEnterTheSinkOneAtATime) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::u16string> seen;  // unguarded on purpose: the channel must serialise
    auto previous = tk::SetDebugSink([&](const std::u16string& m) {
        // fetch_add returns how many threads were already inside, so anything but 0 is an overlap.
        // The yield below widens the window in which a second thread could get in.
        if (inside.fetch_add(1) != 0) overlapped = true;
        seen.push_back(m);
        std::this_thread::yield();
        inside.fetch_sub(1);
    });
    constexpr int kPerThread = 2000;
    std::vector<std::thread> writers;
    for (char16_t id : {u'a', u'b', u'c'})
        writers.emplace_back([id] {
            for (int i = 0; i < kPerThread; ++i) tk::OutputDebugText(std::u16string(3, id));
        });
    // All writers must end before the sink is swapped; joining also makes their writes to seen
    // visible here without a lock.
    for (auto& w : writers) w.join();
    tk::SetDebugSink(previous);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), 3u * kPerThread);
    for (const auto& m : seen) EXPECT_TRUE(m == u"aaa" || m == u"bbb" || m == u"ccc");
}
