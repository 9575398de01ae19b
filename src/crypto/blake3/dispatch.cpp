// Which kernels run here: read once from CPUID and the operating system's saved-state mask,
// never by timing. Built without vector flags.
#include <array>

#include "crypto/blake3/cpu_features.hpp"
#include "crypto/blake3/kernels.hpp"

#if VESK_X86_KERNELS
#include <cpuid.h>
#endif

namespace vesk::blake3 {

namespace {

bool always() { return true; }

#if VESK_X86_KERNELS
CpuidBits read_cpuid() {
    CpuidBits bits;
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return bits;
    bits.leaf1_ecx = c;
    // XGETBV exists only where the operating system has enabled it (OSXSAVE).
    if (c & (1u << 27)) {
        unsigned xcr0_lo, xcr0_hi;
        __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
        bits.xcr0 = static_cast<std::uint64_t>(xcr0_hi) << 32 | xcr0_lo;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        bits.has_leaf7 = true;
        bits.leaf7_ebx = b;
    }
    return bits;
}

const KernelSupport& features() {
    static const KernelSupport f = kernel_support(read_cpuid());
    return f;
}

bool has_avx512() { return features().avx512; }
bool has_avx2() { return features().avx2; }
#endif

constexpr std::array KERNELS = {
#if VESK_X86_KERNELS
    Kernel{"avx512", 16, &has_avx512, &AVX512_FNS},
    Kernel{"avx2", 8, &has_avx2, &AVX2_FNS},
#endif
    Kernel{"portable", 1, &always, &PORTABLE_FNS},
};

struct Usable {
    std::array<const Kernel*, KERNELS.size()> list{};
    std::size_t count = 0;
};

Usable find_usable() {
    Usable u;
    for (const Kernel& k : KERNELS)
        if (k.runs_here()) u.list[u.count++] = &k;
    return u;
}

}  // namespace

KernelSupport kernel_support(const CpuidBits& bits) {
    KernelSupport f;
    const bool osxsave = bits.leaf1_ecx & (1u << 27), avx = bits.leaf1_ecx & (1u << 28);
    if (!osxsave || !avx || !bits.has_leaf7) return f;
    // XCR0: which register state the operating system saves. Bits 1-2: XMM and YMM;
    // bits 5-7: the AVX-512 mask registers and the upper ZMM registers.
    const bool ymm_state = (bits.xcr0 & 0x6u) == 0x6u, zmm_state = (bits.xcr0 & 0xe6u) == 0xe6u;
    const std::uint32_t b = bits.leaf7_ebx;
    f.avx2 = ymm_state && (b & (1u << 5));
    f.avx512 = f.avx2 && zmm_state && (b & (1u << 16)) && (b & (1u << 31));
    return f;
}

std::span<const Kernel> all_kernels() { return KERNELS; }

std::span<const Kernel* const> usable_kernels() {
    static const Usable usable = find_usable();
    return {usable.list.data(), usable.count};
}

}  // namespace vesk::blake3
