#pragma once
// Large blocks mapped on their own, 2 MiB-aligned, with huge pages asked for: the first write
// to each fresh 4 KiB page costs a page fault (about 10 us on a virtual machine), which made
// filling picture-sized blocks several times slower than the copy itself. Fresh mappings read
// as zero. Sanitizer builds should keep the heap, whose blocks they guard (kSanitizedBuild).
// Header-only, so that every layer can use it without linking another.
#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace base {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

inline constexpr std::size_t kHugePage = std::size_t(2) << 20;

// `size` bytes rounded up to whole huge pages (the count in `mapped`), at a huge-page
// boundary; null when the kernel gives no memory. Give back with unmapHuge(p, mapped).
inline void* mapHuge(std::size_t size, std::size_t& mapped) {
    mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t span = mapped + kHugePage;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* start = static_cast<unsigned char*>(p);
    const auto misaligned = reinterpret_cast<std::uintptr_t>(start) % kHugePage;
    const std::size_t head = misaligned ? kHugePage - misaligned : 0;
    if (head) ::munmap(start, head);
    if (const std::size_t tail = span - head - mapped) ::munmap(start + head + mapped, tail);
    ::madvise(start + head, mapped, MADV_HUGEPAGE);  // a hint: without huge pages it still works
    return start + head;
}

inline void unmapHuge(void* p, std::size_t mapped) { ::munmap(p, mapped); }

// Asks for huge pages under the whole huge pages inside [p, p + size) that nothing has written
// yet: their first writes then fault once per 2 MiB instead of once per 4 KiB. A hint only.
inline void adviseHuge(void* p, std::size_t size) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) / kHugePage * kHugePage;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) / kHugePage * kHugePage;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace base
