#include "engine/memo/LargeBlock.h"

#include <new>
#include <utility>

#include <sys/mman.h>

namespace tamblet::memo {
namespace {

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

constexpr std::size_t kHuge = std::size_t(2) << 20;

// `size` bytes (a multiple of kHuge) at a kHuge boundary, or null.
void* mapAligned(std::size_t size) {
    const std::size_t span = size + kHuge;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* base = static_cast<std::uint8_t*>(p);
    const auto misaligned = reinterpret_cast<std::uintptr_t>(base) % kHuge;
    const std::size_t head = misaligned ? kHuge - misaligned : 0;
    if (head) ::munmap(base, head);
    if (const std::size_t tail = span - head - size) ::munmap(base + head + size, tail);
    ::madvise(base + head, size, MADV_HUGEPAGE);  // a hint: without huge pages it still works
    return base + head;
}

}  // namespace

LargeBlock::LargeBlock(std::size_t size) : size_(size) {
    if (size == 0) return;
    if (!kSanitized && size >= kMappedFrom) {
        const std::size_t rounded = (size + kHuge - 1) / kHuge * kHuge;
        if (void* p = mapAligned(rounded)) {
            data_ = static_cast<std::uint8_t*>(p);
            mapped_ = rounded;
            return;
        }
        throw std::bad_alloc();
    }
    data_ = new std::uint8_t[size];
}

LargeBlock::~LargeBlock() { release(); }

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), mapped_(std::exchange(other.mapped_, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void LargeBlock::release() noexcept {
    if (!data_) return;
    if (mapped_)
        ::munmap(data_, mapped_);
    else
        delete[] data_;
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

}  // namespace tamblet::memo
