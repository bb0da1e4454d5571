#pragma once
// The floating-point exception mask of the calling thread, for x86-64: the six exception
// bits (invalid, denormal, zero-divide, overflow, underflow, precision) of both the SSE
// MXCSR and the x87 control word, kept in step. A set bit means the exception is masked
// (gives a quiet result); a clear bit means it raises (SIGFPE on Linux).
#include <cstdint>

namespace tk {

enum FpuException : std::uint32_t {
    fpuInvalid = 0x01,
    fpuDenormal = 0x02,
    fpuZeroDivide = 0x04,
    fpuOverflow = 0x08,
    fpuUnderflow = 0x10,
    fpuPrecision = 0x20,
    fpuAllExceptions = 0x3F,
};

// The mask bits currently in force (read from MXCSR).
std::uint32_t GetFpuExceptionMask();
// Sets the mask bits (the low six bits of mask) in MXCSR and the x87 control word; returns
// the previous mask.
std::uint32_t SetFpuExceptionMask(std::uint32_t mask);

// Saves the mask on construction and restores it on destruction, whatever way the scope ends.
class FpuMaskGuard {
public:
    FpuMaskGuard() : saved_(GetFpuExceptionMask()) {}
    ~FpuMaskGuard() { SetFpuExceptionMask(saved_); }
    FpuMaskGuard(const FpuMaskGuard&) = delete;
    FpuMaskGuard& operator=(const FpuMaskGuard&) = delete;
    std::uint32_t saved() const { return saved_; }

private:
    std::uint32_t saved_;
};

}  // namespace tk
