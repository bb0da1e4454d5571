#include "FpuMask.h"

#include <xmmintrin.h>

namespace tk {
// MXCSR keeps the masks in bits 7..12 in the same order as the x87 control word's bits 0..5.
static constexpr unsigned kMxcsrShift = 7;

std::uint32_t GetFpuExceptionMask() {
    return (_mm_getcsr() >> kMxcsrShift) & fpuAllExceptions;
}

std::uint32_t SetFpuExceptionMask(std::uint32_t mask) {
    const std::uint32_t previous = GetFpuExceptionMask();
    mask &= fpuAllExceptions;
    unsigned csr = _mm_getcsr();
    csr = (csr & ~(fpuAllExceptions << kMxcsrShift)) | (mask << kMxcsrShift);
    // Pending flags would fire at once when unmasked: clear them first.
    csr &= ~0x3Fu;
    _mm_setcsr(csr);
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<unsigned short>((cw & ~fpuAllExceptions) | mask);
    __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(cw));
    return previous;
}

}  // namespace tk
