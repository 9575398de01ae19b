// Which kernels run here: read once from CPUID and the operating system's saved-state mask,
// never by timing. Built without vector flags.
#include <array>
#include <optional>
#include <string_view>

#include "crypto/blake3/cpu_features.hpp"
#include "crypto/blake3/kernels.hpp"

#if VESK_X86_KERNELS
#include <cpuid.h>
#endif

namespace vesk::blake3 {

namespace {

bool always() { return true; }

// The mask that tests and benchmarks may set before the kernels are chosen, once.
struct MaskState {
    CpuidMask mask;
    bool chosen = false;
};

MaskState& mask_state() {
    static MaskState state;
    return state;
}

// One value: hexadecimal after 0x or 0X, else decimal; 64 bits at most.
std::optional<std::uint64_t> parse_value(std::string_view text) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        if (value > (~std::uint64_t{0} - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// "[~]value" as the bits it keeps; the empty text keeps every bit.
std::optional<std::uint64_t> parse_part(std::string_view text) {
    if (text.empty()) return ~std::uint64_t{0};
    const bool clear = text.front() == '~';
    if (clear) text.remove_prefix(1);
    const auto value = parse_value(text);
    if (!value) return std::nullopt;
    return clear ? ~*value : *value;
}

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
    static const KernelSupport f = [] {
        MaskState& state = mask_state();
        state.chosen = true;
        return kernel_support(masked(read_cpuid(), state.mask));
    }();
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
    mask_state().chosen = true;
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

std::optional<CpuidMask> parse_cpuid_mask(std::string_view text) {
    const std::size_t colon = text.find(':');
    const std::string_view first = text.substr(0, colon);
    const std::string_view second = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    if (second.find(':') != std::string_view::npos) return std::nullopt;
    const auto leaf1 = parse_part(first), leaf7 = parse_part(second);
    if (!leaf1 || !leaf7) return std::nullopt;
    return CpuidMask{*leaf1, *leaf7};
}

CpuidBits masked(const CpuidBits& bits, const CpuidMask& mask) {
    CpuidBits out = bits;
    out.leaf1_ecx &= static_cast<std::uint32_t>(mask.leaf1 >> 32);
    out.leaf7_ebx &= static_cast<std::uint32_t>(mask.leaf7);
    return out;
}

bool mask_cpu_features(const CpuidMask& mask) {
    MaskState& state = mask_state();
    if (state.chosen) return false;
    state.mask = mask;
    return true;
}

CpuidMask cpu_features_mask() { return mask_state().mask; }

std::span<const Kernel> all_kernels() { return KERNELS; }

std::span<const Kernel* const> usable_kernels() {
    static const Usable usable = find_usable();
    return {usable.list.data(), usable.count};
}

}  // namespace vesk::blake3
