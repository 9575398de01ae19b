// The kernel choice from CPUID and XCR0 bits: a vector kernel only where the CPU has its
// instructions and the operating system saves the registers they use.
#include <gtest/gtest.h>

#include <cstdint>

#include "crypto/blake3/cpu_features.hpp"

namespace vesk::blake3 {
namespace {

// OSXSAVE and AVX are ECX bits of CPUID leaf 1; the AVX2 and AVX-512 bits below are EBX bits of
// leaf 7. The two groups go into different fields of CpuidBits and must not be mixed.
constexpr std::uint32_t OSXSAVE = 1u << 27, AVX = 1u << 28;
constexpr std::uint32_t AVX2 = 1u << 5, AVX512F = 1u << 16, AVX512VL = 1u << 31;
// XCR0 bits 0 to 2 cover x87, SSE and the upper YMM halves; bits 5 to 7 cover the mask registers,
// the upper ZMM halves and ZMM16 to 31. The cases clear single bits: 0x3 lacks bit 2, 0xc0 lacks
// bit 5 and 0x60 lacks bit 7.
constexpr std::uint64_t XMM_YMM = 0x7, OPMASK_ZMM = 0xe0;

struct Case {
    const char* what;
    CpuidBits bits;
    KernelSupport expected;
};

TEST(CpuFeatures, KernelsNeedTheInstructionsAndTheSavedRegisters) {
    // Fields of bits in order: leaf 1, whether leaf 7 exists, leaf 7, XCR0. AVX-512 without AVX2
    // expects neither kernel, so the wider one also depends on the narrower one's conditions.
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
        const KernelSupport got = kernel_support(c.bits);
        EXPECT_EQ(got.avx2, c.expected.avx2);
        EXPECT_EQ(got.avx512, c.expected.avx512);
    }
}

}  // namespace
}  // namespace vesk::blake3
