#include "TrackedHeap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace tk {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<void*, std::pair<std::size_t, unsigned long long>> blocks;  // size, serial
    unsigned long long serial = 0;
};

Registry& registry() {
    // Never destroyed: blocks may still be released by static destructors at exit.
    static Registry* r = new Registry;
    return *r;
}

void* allocate(std::size_t size, bool zeroed) {
    if (size == 0) return nullptr;
    void* p = zeroed ? std::calloc(1, size) : std::malloc(size);
    if (!p) throw EOutOfMemory();
    auto& r = registry();
    try {
        std::lock_guard lock(r.mutex);
        r.blocks.emplace(p, std::make_pair(size, r.serial++));
    } catch (...) {
        std::free(p);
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
    {
        std::lock_guard lock(r.mutex);
        auto it = r.blocks.find(block);
        if (it == r.blocks.end()) throw EInvalidPointer();
        r.blocks.erase(it);
    }
    std::free(block);
}

std::vector<std::size_t> LiveBlockSizes() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::pair<unsigned long long, std::size_t>> ordered;
    ordered.reserve(r.blocks.size());
    for (const auto& [ptr, info] : r.blocks) ordered.emplace_back(info.second, info.first);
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
