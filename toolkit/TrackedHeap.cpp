/*
 * Hands out raw memory blocks and records each one in a process-wide table until it is freed.
 * Allocation enters the block's size, a running number and its mapped length; freeing looks the
 * address up and uses that length to choose between unmapping and free. The table is guarded by
 * one mutex, which the listing and counting functions take as well.
 */
#include "TrackedHeap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/HugePages.h"

namespace tk {
namespace {

struct BlockInfo {
    std::size_t size;
    // Gives LiveBlockSizes its order, which the unordered map does not keep.
    unsigned long long serial;
    std::size_t mapped;  // bytes mapped for it; 0: from malloc
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<void*, BlockInfo> blocks;
    unsigned long long serial = 0;
};

// Blocks from 2 MiB on (picture rasters) are mapped on their own (HugePages.h): 150 ms of page
// faults for a 17-megapixel raster otherwise.
Registry& registry() {
    // Never destroyed: blocks may still be released by static destructors at exit.
    static Registry* r = new Registry;
    return *r;
}

void release(void* p, std::size_t mapped) {
    if (mapped)
        base::unmapHuge(p, mapped);
    else
        std::free(p);
}

void* allocate(std::size_t size, bool zeroed) {
    if (size == 0) return nullptr;
    std::size_t mapped = 0;
    // mapped stays 0 on the malloc and calloc path, which later makes release call free.
    void* p = !base::kSanitizedBuild && size >= base::kHugePage ? base::mapHuge(size, mapped) : (zeroed ? std::calloc(1, size) : std::malloc(size));
    if (!p) throw EOutOfMemory();
    auto& r = registry();
    try {
        std::lock_guard lock(r.mutex);
        r.blocks.emplace(p, BlockInfo{size, r.serial++, mapped});
    } catch (...) {
        release(p, mapped);
        throw EOutOfMemory();
    }
    return p;
}

}  // namespace

void* HeapAlloc(std::size_t size) { return allocate(size, false); }
void* HeapAllocZeroed(std::size_t size) { return allocate(size, true); }

void HeapFree(void* block) {
    if (!block) return;
    auto& r = registry();
    std::size_t mapped = 0;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.blocks.find(block);
        if (it == r.blocks.end()) throw EInvalidPointer();
        mapped = it->second.mapped;
        // The entry goes before the memory does. In the other order another thread could be given
        // the same address while the old entry still stood, and its emplace would record nothing.
        r.blocks.erase(it);
    }
    release(block, mapped);
}

std::vector<std::size_t> LiveBlockSizes() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::pair<unsigned long long, std::size_t>> ordered;
    ordered.reserve(r.blocks.size());
    for (const auto& [ptr, info] : r.blocks) ordered.emplace_back(info.serial, info.size);
    // Pairs compare by their first member, the serial, which is unique, so this is allocation
    // order.
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::size_t> sizes;
    sizes.reserve(ordered.size());
    for (const auto& o : ordered) sizes.push_back(o.second);
    return sizes;
}

std::size_t LiveBlockCount() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.blocks.size();
}

std::string LeakReportText(const std::vector<std::size_t>& sizes) {
    // Sorted from the largest size down: blocks of 40, 100 and 40 bytes give "100 bytes: 1" and
    // then "40 bytes: 2".
    std::map<std::size_t, std::size_t, std::greater<>> bySize;
    for (auto s : sizes) ++bySize[s];
    std::string text;
    if (bySize.empty()) return text;
    text = "The following memory blocks were left allocated:\n";
    for (const auto& [size, count] : bySize)
        text += std::to_string(size) + " bytes: " + std::to_string(count) + "\n";
    return text;
}

}  // namespace tk
