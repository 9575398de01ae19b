// Which vector kernels a CPU can run, decided from the bits that CPUID and the operating system's
// saved-state mask (XCR0) report. A pure function of those bits, so that every combination can be
// tested on any machine; dispatch.cpp reads the bits once. Inside the crypto library (and its
// tests and benchmarks) only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

// A mask over the CPUID bits in the form of OpenSSL's capability variable OPENSSL_ia32cap:
// "A", "A:B" or ":B", each value hexadecimal after "0x" or decimal, and "~" before a value to
// clear its bits. A covers CPUID leaf 1 (EDX in bits 0-31, ECX in bits 32-63), B leaf 7
// subleaf 0 (EBX in bits 0-31, ECX in bits 32-63). Unlike OpenSSL's, a value without "~" keeps
// only its own bits, so that a mask never claims what the CPU lacks. ":~0x10000" (AVX-512F off)
// leaves the AVX2 kernels, ":~0x20" (AVX2 off) the portable one.
struct CpuidMask {
    std::uint64_t leaf1 = ~std::uint64_t{0};
    std::uint64_t leaf7 = ~std::uint64_t{0};
    friend bool operator==(const CpuidMask&, const CpuidMask&) = default;
};

// The mask a text gives, or nothing where the text has not that form; the empty text masks nothing.
std::optional<CpuidMask> parse_cpuid_mask(std::string_view text);
// The bits with those the mask clears taken away.
CpuidBits masked(const CpuidBits& bits, const CpuidMask& mask);

// For tests and benchmarks only, never the program: the kernels are chosen as though the CPU
// reported none of the bits that `mask` clears. Takes effect only before the kernels are first
// chosen; returns whether it did (false once they have been).
bool mask_cpu_features(const CpuidMask& mask);
// The mask the choice was or will be made under (masking nothing unless mask_cpu_features set one).
CpuidMask cpu_features_mask();

}  // namespace vesk::blake3
