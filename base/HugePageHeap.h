#pragma once
// The process's heap on huge pages: for a program's main(), before anything else runs (never
// for a library, as the heap is the process's).
//
// Why: on a virtual machine the first write to a fresh 4 KiB page costs a fault of about 10 us,
// and the engines' start writes some 150 MB of weights, their converted copies and the nets'
// activations. A one-photo tamblet-cli call spent most of its time in those faults; with huge
// pages they come once per 2 MiB.
// What it does (glibc):
// - one arena for every thread: glibc gives other threads' arenas heaps of their own, which
//   the advice below does not reach (the SSD and the object net are read on threads of their own);
// - the heap is grown once by kHeapReserve bytes of address space and huge pages are asked for
//   under it: memory is only backed when first written, 2 MiB at a time (the engines' start and
//   a window's session of demo photos stay inside it);
// - freed blocks are kept (no trimming below kKeepFreed) and blocks up to 32 MiB (glibc's
//   largest threshold) come from the heap, so that later blocks reuse pages already backed.
// A hint: where the kernel gives no huge pages, or the heap cannot grow in place, the heap works
// as before. Sanitizer builds keep their own allocator, which ignores all this (kSanitizedBuild).
#include <cstddef>
#include <cstdlib>

#include <malloc.h>
#include <unistd.h>

#include "base/HugePages.h"

namespace base {

inline constexpr std::size_t kHeapReserve = std::size_t(256) << 20;
inline constexpr std::size_t kKeepFreed = std::size_t(512) << 20;

inline void UseHugePageHeap() {
    if (kSanitizedBuild) return;
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeepFreed));
    mallopt(M_TOP_PAD, static_cast<int>(kHeapReserve));
    // A block larger than anything the heap holds yet makes it grow, by the pad; the advice
    // covers the heap's new part. (volatile: the block must really be asked for.)
    auto* const before = static_cast<char*>(::sbrk(0));
    void* volatile probe = std::malloc(std::size_t(1) << 20);
    auto* const after = static_cast<char*>(::sbrk(0));
    if (before != reinterpret_cast<char*>(-1) && after > before) adviseHuge(before, static_cast<std::size_t>(after - before));
    std::free(probe);
    // Later growth in the usual steps: a heap grown past the reserve gets no advice anyway (its
    // new part is a mapping of its own), and a large pad would only hold address space.
    mallopt(M_TOP_PAD, 128 << 10);
}

}  // namespace base
