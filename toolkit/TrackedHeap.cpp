#include "TrackedHeap.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include <sys/mman.h>

namespace tk {
namespace {

struct BlockInfo {
    std::size_t size;
    unsigned long long serial;
    std::size_t mapped;  // bytes mapped for it; 0: from malloc
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<void*, BlockInfo> blocks;
    unsigned long long serial = 0;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Blocks from 2 MiB on (picture rasters) are mapped on their own, 2 MiB-aligned, with huge pages
// asked for: filling a fresh block costs a page fault per 4 KiB page otherwise (about 10 us each
// on a virtual machine, 150 ms for a 17-megapixel raster). Fresh mappings read as zero.
// Sanitizer builds keep malloc, whose blocks they guard.
constexpr std::size_t kHuge = std::size_t(2) << 20;

void* mapHuge(std::size_t size, std::size_t& mapped) {
    mapped = (size + kHuge - 1) / kHuge * kHuge;
    const std::size_t span = mapped + kHuge;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* base = static_cast<unsigned char*>(p);
    const auto misaligned = reinterpret_cast<std::uintptr_t>(base) % kHuge;
    const std::size_t head = misaligned ? kHuge - misaligned : 0;
    if (head) ::munmap(base, head);
    if (const std::size_t tail = span - head - mapped) ::munmap(base + head + mapped, tail);
    ::madvise(base + head, mapped, MADV_HUGEPAGE);  // a hint: without huge pages it still works
    return base + head;
}

Registry& registry() {
    // Never destroyed: blocks may still be released by static destructors at exit.
    static Registry* r = new Registry;
    return *r;
}

void release(void* p, std::size_t mapped) {
    if (mapped)
        ::munmap(p, mapped);
    else
        std::free(p);
}

void* allocate(std::size_t size, bool zeroed) {
    if (size == 0) return nullptr;
    std::size_t mapped = 0;
    void* p = !kSanitized && size >= kHuge ? mapHuge(size, mapped) : (zeroed ? std::calloc(1, size) : std::malloc(size));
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
