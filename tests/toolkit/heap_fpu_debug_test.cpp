#include <gtest/gtest.h>

#include <cmath>

#include "toolkit/DebugOutput.h"
#include "toolkit/FpuMask.h"
#include "toolkit/TrackedHeap.h"

TEST(TrackedHeap, RecordsLiveBlocksBySizeUntilFreed) {
    const auto before = tk::LiveBlockCount();
    void* a = tk::HeapAlloc(40);
    void* b = tk::HeapAllocZeroed(1000);
    EXPECT_EQ(tk::LiveBlockCount(), before + 2);
    auto sizes = tk::LiveBlockSizes();
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes[sizes.size() - 2], 40u);
    EXPECT_EQ(sizes.back(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char*>(b)[i], 0);
    tk::HeapFree(a);
    tk::HeapFree(b);
    EXPECT_EQ(tk::LiveBlockCount(), before);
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
    EXPECT_THROW(tk::HeapFree(p), tk::EInvalidPointer);
}

TEST(TrackedHeap, ImpossibleSizeRaisesOutOfMemory) {
    EXPECT_THROW(tk::HeapAlloc(static_cast<std::size_t>(-1) / 2), tk::EOutOfMemory);
}

TEST(TrackedHeap, LeakReportListsSizesLargestFirst) {
    EXPECT_EQ(tk::LeakReportText({}), "");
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
    tk::SetDebugSink(previous);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], u"相似度 test");
    EXPECT_EQ(seen[1], u"");
}
