#pragma once
// The general heap: raw blocks with their sizes, for the places where a C contract hands
// memory across (work buffers, raster buffers, feature blocks). Every live block is recorded,
// so that the program can report what was not released when it ends.
//
// - HeapAlloc(n): a block of n bytes (n > 0), content unspecified. Throws EOutOfMemory when
//   no memory is left. n == 0 gives nullptr.
// - HeapAllocZeroed(n): the same, zero-filled.
// - HeapFree(p): releases a block from HeapAlloc*; nullptr is ignored; a pointer that is not
//   a live block throws EInvalidPointer and frees nothing.
// - LiveBlockSizes(): the sizes of the blocks still allocated, in allocation order.
// Blocks of 2 MiB and more (picture rasters) are mapped on huge pages where the kernel offers
// them: a fresh block is then filled without a page fault per 4 KiB.
// Thread-safe (a mutex), though the program uses it from one thread.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace tk {

class EOutOfMemory : public std::runtime_error {
public:
    EOutOfMemory() : std::runtime_error("Out of memory") {}
};

class EInvalidPointer : public std::runtime_error {
public:
    EInvalidPointer() : std::runtime_error("Invalid pointer operation") {}
};

void* HeapAlloc(std::size_t size);
void* HeapAllocZeroed(std::size_t size);
void HeapFree(void* block);

std::vector<std::size_t> LiveBlockSizes();
std::size_t LiveBlockCount();

// The text of the leak report for the given block sizes: one line per distinct size with
// its count, largest first, e.g. "40 bytes: 2". Empty when sizes is empty.
std::string LeakReportText(const std::vector<std::size_t>& sizes);

}  // namespace tk
