// Which vector kernels a CPU can run, decided from the bits that CPUID and the operating system's
// saved-state mask (XCR0) report. A pure function of those bits, so that every combination can be
// tested on any machine; dispatch.cpp reads the bits once. Inside the crypto library only.
#pragma once

#include <cstdint>

namespace vesk::blake3 {

struct CpuidBits {
    std::uint32_t leaf1_ecx = 0;   // CPUID leaf 1, ECX: OSXSAVE (bit 27), AVX (bit 28)
    bool has_leaf7 = false;        // the CPU reports leaf 7
    std::uint32_t leaf7_ebx = 0;   // CPUID leaf 7 subleaf 0, EBX: AVX2 (5), AVX-512F (16), AVX-512VL (31)
    std::uint64_t xcr0 = 0;        // XGETBV(0) where OSXSAVE is set, else 0
};

struct KernelSupport {
    bool avx2 = false;
    bool avx512 = false;  // AVX-512F and VL
    friend bool operator==(const KernelSupport&, const KernelSupport&) = default;
};

KernelSupport kernel_support(const CpuidBits& bits);

}  // namespace vesk::blake3
