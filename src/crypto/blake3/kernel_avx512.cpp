// The 16-lane kernel: one block per 32-bit lane of a 512-bit vector (AVX-512F). Built with
// -mavx512f -mavx512vl and run only where the CPU reports them. The state and message stay in
// the 32 vector registers and memory is reached only by unaligned loads, gathers and scatters,
// so no vector is spilled to a stack slot that would need 64-byte alignment.
#include <immintrin.h>

#include "crypto/blake3/jobs.hpp"
#include "crypto/blake3/kernels.hpp"

namespace vesk::blake3 {

namespace {

typedef long long Vec512 __attribute__((vector_size(64)));

struct Avx512 {
    // __m512i without its may_alias attribute, which a template argument cannot carry.
    using V = Vec512;
    static constexpr std::size_t LANES = 16;
    // Rotations and gathers use their masked forms with every lane on: GCC 12 warns that the
    // plain forms read an undefined vector.
    static constexpr __mmask16 ALL = 0xffff;

    static VESK_ALWAYS_INLINE V splat(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
    static VESK_ALWAYS_INLINE V zero() { return _mm512_setzero_si512(); }
    static VESK_ALWAYS_INLINE V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static VESK_ALWAYS_INLINE V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
    template <int N>
    static VESK_ALWAYS_INLINE V rotr(V x) {
        return _mm512_maskz_ror_epi32(ALL, x, N);
    }
    static VESK_ALWAYS_INLINE V load_sliced(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
    static VESK_ALWAYS_INLINE void store_sliced(std::uint32_t* p, V v) { _mm512_storeu_si512(p, v); }

    template <std::size_t S>
    static VESK_ALWAYS_INLINE V offsets() {
        constexpr int s = static_cast<int>(S);
        return _mm512_setr_epi32(0, s, 2 * s, 3 * s, 4 * s, 5 * s, 6 * s, 7 * s, 8 * s, 9 * s, 10 * s, 11 * s,
                                 12 * s, 13 * s, 14 * s, 15 * s);
    }
    template <std::size_t STRIDE>
    static VESK_ALWAYS_INLINE V gather(const std::uint8_t* p) {
        return _mm512_mask_i32gather_epi32(zero(), ALL, offsets<STRIDE>(), p, 1);
    }
    template <std::size_t STRIDE>
    static VESK_ALWAYS_INLINE void store_lanes(std::uint8_t* p, const Cv8<V>& cv) {
        const V at = offsets<STRIDE>();
        _mm512_i32scatter_epi32(p + 0, at, cv.w0, 1);
        _mm512_i32scatter_epi32(p + 4, at, cv.w1, 1);
        _mm512_i32scatter_epi32(p + 8, at, cv.w2, 1);
        _mm512_i32scatter_epi32(p + 12, at, cv.w3, 1);
        _mm512_i32scatter_epi32(p + 16, at, cv.w4, 1);
        _mm512_i32scatter_epi32(p + 20, at, cv.w5, 1);
        _mm512_i32scatter_epi32(p + 24, at, cv.w6, 1);
        _mm512_i32scatter_epi32(p + 28, at, cv.w7, 1);
    }
    static VESK_ALWAYS_INLINE void index_words(std::uint64_t first, V& lo, V& hi) {
        const V base = splat(static_cast<std::uint32_t>(first));
        lo = add(base, offsets<1>());
        const __mmask16 carry = _mm512_cmplt_epu32_mask(lo, base);
        const V high = splat(static_cast<std::uint32_t>(first >> 32));
        hi = _mm512_mask_add_epi32(high, carry, high, splat(1));
    }
};

using J = Jobs<Avx512>;

}  // namespace

const KernelFns AVX512_FNS = {&J::compress_sliced, &J::label_prefixes, &J::leaves, &J::nodes};

}  // namespace vesk::blake3
