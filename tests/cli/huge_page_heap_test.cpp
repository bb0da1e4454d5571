// The programs' heap (base/HugePageHeap.h): once set up, the heap has room for the engines'
// start with huge pages asked for under it, and blocks that any thread asks for come from it.
// The process is this test's own, as the set-up is the process's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/HugePageHeap.h"

namespace {

struct Mapping {
    std::uintptr_t begin = 0, end = 0;
    bool holds(const void* p, std::size_t size) const {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        return at >= begin && at + size <= end;
    }
};

struct Heap {
    Mapping whole;     // the heap's mappings, one after another
    Mapping advised;   // the one that huge pages are asked for under ("hg" among its VmFlags)
};

std::optional<Heap> HeapMappings() {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::optional<Heap> heap;
    std::optional<Mapping> current;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (const auto dash = first.find('-'); dash != std::string::npos && first.find(':') == std::string::npos) {
            current.reset();
            if (line.find("[heap]") == std::string::npos) continue;
            current = Mapping{std::stoull(first.substr(0, dash), nullptr, 16), std::stoull(first.substr(dash + 1), nullptr, 16)};
            if (!heap) heap = Heap{*current, {}};
            heap->whole.begin = std::min(heap->whole.begin, current->begin);
            heap->whole.end = std::max(heap->whole.end, current->end);
        } else if (first == "VmFlags:" && current) {
            std::string flag;
            while (fields >> flag)
                if (flag == "hg" && current->end - current->begin > heap->advised.end - heap->advised.begin) heap->advised = *current;
        }
    }
    return heap;
}

TEST(HugePageHeap, BlocksOfEveryThreadComeFromTheAdvisedHeap) {
    if (base::kSanitizedBuild) GTEST_SKIP() << "sanitizer builds keep their own allocator";
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "this kernel has no huge pages to ask for";
    base::UseHugePageHeap();
    const auto heap = HeapMappings();
    ASSERT_TRUE(heap) << "no heap";
    // The reserve, but for the parts of a huge page at either end.
    EXPECT_GE(heap->advised.end - heap->advised.begin, base::kHeapReserve - 2 * base::kHugePage)
        << "no heap mapping with huge pages asked for under the reserve";

    // A block the size of the SSD's largest converted filter, here and on a thread of its own
    // (the SSD and the object net are read on threads of their own).
    constexpr std::size_t kBlock = std::size_t(4) << 20;
    void* here = std::malloc(kBlock);
    void* there = nullptr;
    std::thread([&] { there = std::malloc(kBlock); }).join();
    EXPECT_TRUE(heap->whole.holds(here, kBlock)) << "a block of this thread";
    EXPECT_TRUE(heap->whole.holds(there, kBlock)) << "a block of another thread";
    std::free(here);
    std::free(there);
}

}  // namespace
