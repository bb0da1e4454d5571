/*
 * Takes a block's bytes from a mapping of their own or from the heap and gives them back the same
 * way. mapped_ alone records the source: non-zero means release() must unmap, zero means delete[].
 */
#include "engine/memo/LargeBlock.h"

#include <new>
#include <utility>

#include "base/HugePages.h"

namespace tamblet::memo {

LargeBlock::LargeBlock(std::size_t size) : size_(size) {
    // An empty block keeps data_ null, so release() has nothing to free.
    if (size == 0) return;
    if (!base::kSanitizedBuild && size >= kMappedFrom) {
        void* p = base::mapHuge(size, mapped_);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<std::uint8_t*>(p);
        return;
    }
    data_ = new std::uint8_t[size];
}

LargeBlock::~LargeBlock() { release(); }

LargeBlock::LargeBlock(LargeBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), mapped_(std::exchange(other.mapped_, 0)) {}

LargeBlock& LargeBlock::operator=(LargeBlock&& other) noexcept {
    // Without this check a self-move would free the very bytes it is about to take over.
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
        base::unmapHuge(data_, mapped_);
    else
        delete[] data_;
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

}  // namespace tamblet::memo
