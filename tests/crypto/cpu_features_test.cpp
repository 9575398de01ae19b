// The kernel choice from CPUID and XCR0 bits: a vector kernel only where the CPU has its
// instructions and the operating system saves the registers they use.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "crypto/blake3/cpu_features.hpp"

namespace vesk::blake3 {
namespace {

// Bits of CPUID leaf 1 ECX. OSXSAVE says that the operating system has enabled XGETBV, without
// which XCR0 can't be read, so both bits are needed before any vector kernel.
constexpr std::uint32_t OSXSAVE = 1u << 27, AVX = 1u << 28;
// Bits of CPUID leaf 7 EBX. Together they make 0x20 + 0x10000 + 0x80000000 = 0x80010020, the value
// the mask rows below use to keep just these three.
constexpr std::uint32_t AVX2 = 1u << 5, AVX512F = 1u << 16, AVX512VL = 1u << 31;
// XCR0 bits. 0x7 covers x87, XMM and the upper YMM halves; 0xe0 is bit 5 for the mask registers,
// bit 6 for the upper halves of ZMM0-15 and bit 7 for ZMM16-31. The rows with 0xc0 and 0x60 drop
// bit 5 and bit 7 in turn.
constexpr std::uint64_t XMM_YMM = 0x7, OPMASK_ZMM = 0xe0;

// The rows fill bits by position: leaf 1 ECX, whether leaf 7 exists, leaf 7 EBX, XCR0. The
// expected pair is avx2, then avx512.
struct Case {
    const char* what;
    CpuidBits bits;
    KernelSupport expected;
};

TEST(CpuFeatures, KernelsNeedTheInstructionsAndTheSavedRegisters) {
    // Most refusals take one condition away from a row that would otherwise pass, so a dropped
    // check shows up under its own name. For example 0x3 in place of 0x7 clears XCR0 bit 2 and
    // AVX2 must go, though the CPU has the instructions. Losing AVX2 takes AVX-512 with it.
    const Case cases[] = {
        {"nothing reported", {}, {false, false}},
        {"AVX2 and AVX-512 (F, VL) with every register saved",
         {OSXSAVE | AVX, true, AVX2 | AVX512F | AVX512VL, XMM_YMM | OPMASK_ZMM}, {true, true}},
        {"AVX2 with YMM saved", {OSXSAVE | AVX, true, AVX2, XMM_YMM}, {true, false}},
        {"AVX2 without the AVX bit", {OSXSAVE, true, AVX2, XMM_YMM}, {false, false}},
        {"AVX2 without OSXSAVE (XCR0 not readable)", {AVX, true, AVX2, 0}, {false, false}},
        {"AVX2 without the upper YMM halves saved", {OSXSAVE | AVX, true, AVX2, 0x3}, {false, false}},
        {"AVX2 bit without leaf 7", {OSXSAVE | AVX, false, AVX2 | AVX512F | AVX512VL, XMM_YMM | OPMASK_ZMM},
         {false, false}},
        {"AVX-512F without VL", {OSXSAVE | AVX, true, AVX2 | AVX512F, XMM_YMM | OPMASK_ZMM}, {true, false}},
        {"AVX-512VL without F", {OSXSAVE | AVX, true, AVX2 | AVX512VL, XMM_YMM | OPMASK_ZMM}, {true, false}},
        {"AVX-512 without ZMM state saved", {OSXSAVE | AVX, true, AVX2 | AVX512F | AVX512VL, XMM_YMM},
         {true, false}},
        {"AVX-512 without the mask registers saved",
         {OSXSAVE | AVX, true, AVX2 | AVX512F | AVX512VL, XMM_YMM | 0xc0}, {true, false}},
        {"AVX-512 without the upper 16 ZMM registers saved",
         {OSXSAVE | AVX, true, AVX2 | AVX512F | AVX512VL, XMM_YMM | 0x60}, {true, false}},
        {"AVX-512 without AVX2", {OSXSAVE | AVX, true, AVX512F | AVX512VL, XMM_YMM | OPMASK_ZMM}, {false, false}},
        {"AVX-512 registers saved, YMM not", {OSXSAVE | AVX, true, AVX2 | AVX512F | AVX512VL, 0x1 | OPMASK_ZMM},
         {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bits are passed in rather than read from the CPU, so each row gives the same answer
        // on any machine.
        const KernelSupport got = kernel_support(c.bits);
        EXPECT_EQ(got.avx2, c.expected.avx2);
        EXPECT_EQ(got.avx512, c.expected.avx512);
    }
}

// Keeps every bit; it is what a half left out of the mask text stands for.
constexpr std::uint64_t ALL = ~std::uint64_t{0};

TEST(CpuFeatures, MasksReadAsOpenSslsCapabilityVariable) {
    struct MaskCase {
        const char* text;
        std::optional<CpuidMask> expected;
    };
    // The text is leaf 1, a colon, leaf 7; a leading ~ inverts the 64-bit number after it.
    // "~12:34" thus keeps all but the bits of decimal 12 in the first half and only those of 34 in
    // the second. 2^64 must be refused, not wrapped to 0, which would mask everything.
    const MaskCase cases[] = {
        {"", CpuidMask{}},
        {":", CpuidMask{}},
        {":~0x10000", CpuidMask{ALL, ~std::uint64_t{0x10000}}},
        {":~0X20", CpuidMask{ALL, ~std::uint64_t{0x20}}},
        {"~0x1000000000000000", CpuidMask{~std::uint64_t{0x1000000000000000}, ALL}},
        {"0xffffffffffffffff:0xaBcD", CpuidMask{ALL, 0xabcd}},
        {"~12:34", CpuidMask{~std::uint64_t{12}, 34}},
        {"18446744073709551615:", CpuidMask{ALL, ALL}},
        {"18446744073709551616", std::nullopt},  // past 64 bits
        {"0x10000000000000000", std::nullopt},
        {"~", std::nullopt},
        {"0x", std::nullopt},
        {":~", std::nullopt},
        {"~~1", std::nullopt},
        {"0xg", std::nullopt},
        {"12a", std::nullopt},
        {" 1", std::nullopt},
        {"-1", std::nullopt},
        {"1:2:3", std::nullopt},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing optionals checks refusal and value at once: nullopt equals only nullopt.
        EXPECT_EQ(parse_cpuid_mask(c.text), c.expected);
    }
}

// A mask only takes away: the AVX-512 kernels off leave AVX2, AVX2 off leaves neither, and a mask
// that keeps bits the CPU lacks gives it none of them.
TEST(CpuFeatures, MaskedBitsChooseSmallerKernelsOnly) {
    const CpuidBits all{OSXSAVE | AVX, true, AVX2 | AVX512F | AVX512VL, XMM_YMM | OPMASK_ZMM};
    // The AVX-512 register state stays saved here, so only the missing leaf 7 bits rule that
    // kernel out.
    const CpuidBits avx2_only{OSXSAVE | AVX, true, AVX2, XMM_YMM | OPMASK_ZMM};
    const struct {
        // Each 64-bit half of a mask holds two registers: EDX low and ECX high for leaf 1, EBX low
        // and ECX high for leaf 7. ECX bit 28 is therefore bit 60, written 0x1000000000000000.
        const char* text;
        CpuidBits bits;
        KernelSupport expected;
    } cases[] = {
        {"", all, {true, true}},
        {":~0x10000", all, {true, false}},
        {":~0x80000000", all, {true, false}},
        {":~0x20", all, {false, false}},
        {"~0x1000000000000000", all, {false, false}},  // AVX (leaf 1 ECX bit 28)
        {"~0x800000000000000", all, {false, false}},   // OSXSAVE (bit 27)
        {"~0xffffffff", all, {true, true}},            // EDX only
        {":~0x100000000", all, {true, true}},          // leaf 7 ECX only
        {":0x80010020", all, {true, true}},            // keeps exactly what the kernels need
        {":0x80010020", avx2_only, {true, false}},
        {"0xffffffffffffffff:0xffffffff", avx2_only, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto mask = parse_cpuid_mask(c.text);
        ASSERT_TRUE(mask);
        // For the avx2_only row with 0x80010020, the AND leaves 0x20 alone, so the two AVX-512
        // bits in the mask add nothing.
        EXPECT_EQ(kernel_support(masked(c.bits, *mask)), c.expected);
    }
}

}  // namespace
}  // namespace vesk::blake3
