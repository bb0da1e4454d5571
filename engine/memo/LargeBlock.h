#pragma once
// LargeBlock: an uninitialised block of bytes with one owner, for copies of picture areas.
// Blocks of kMappedFrom bytes and more are mapped on their own, 2 MiB-aligned, and the kernel is
// asked to back them with huge pages: the first write to each fresh 4 KiB page costs a page fault
// (about 10 us on a virtual machine), which made copying a 17-megapixel picture's face areas
// several times slower than the copy itself. Smaller blocks, and all blocks in sanitizer builds
// (which guard heap blocks only), come from the heap.
// Throws std::bad_alloc when no memory is left. Movable, not copyable.
#include <cstddef>
#include <cstdint>

namespace tamblet::memo {

class LargeBlock {
public:
    static constexpr std::size_t kMappedFrom = std::size_t(2) << 20;

    LargeBlock() = default;
    explicit LargeBlock(std::size_t size);
    ~LargeBlock();
    LargeBlock(LargeBlock&& other) noexcept;
    LargeBlock& operator=(LargeBlock&& other) noexcept;
    LargeBlock(const LargeBlock&) = delete;
    LargeBlock& operator=(const LargeBlock&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool mapped() const { return mapped_ != 0; }

private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped at data_; 0: from the heap
};

}  // namespace tamblet::memo
