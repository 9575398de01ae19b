// The 8-lane kernel: one block per 32-bit lane of a 256-bit vector (AVX2). Built with -mavx2
// and run only where the CPU reports it. Rows of memory are moved in and out of the lanes by
// unaligned loads and stores and 8x8 transposes in registers; with 16 vector registers the
// compiler spills some state, which the Windows build makes safe by assembling every vector
// move as an unaligned one (see CMakeLists.txt).
#include <immintrin.h>

#include "crypto/blake3/jobs.hpp"
#include "crypto/blake3/kernels.hpp"

namespace vesk::blake3::simd {

namespace {

typedef long long Vec256 __attribute__((vector_size(32)));

struct Avx2 {
    // __m256i without its may_alias attribute, which a template argument cannot carry.
    using V = Vec256;
    static constexpr std::size_t LANES = 8;

    static VESK_ALWAYS_INLINE V splat(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    static VESK_ALWAYS_INLINE V zero() { return _mm256_setzero_si256(); }
    static VESK_ALWAYS_INLINE V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static VESK_ALWAYS_INLINE V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
    template <int N>
    static VESK_ALWAYS_INLINE V rotr(V x) {
        if constexpr (N == 16)
            return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3,
                                                           0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
        else if constexpr (N == 8)
            return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2,
                                                           3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
        else
            return _mm256_or_si256(_mm256_srli_epi32(x, N), _mm256_slli_epi32(x, 32 - N));
    }
    static VESK_ALWAYS_INLINE V load_sliced(const std::uint32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static VESK_ALWAYS_INLINE void store_sliced(std::uint32_t* p, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }

    // The 8x8 transpose of words: vector w of the result holds word w of each input vector.
    // Turns eight rows into eight words a lane and back.
    static VESK_ALWAYS_INLINE Cv8<V> transpose8(const Cv8<V>& x) {
        const V t0 = _mm256_unpacklo_epi32(x.w0, x.w1), t1 = _mm256_unpackhi_epi32(x.w0, x.w1);
        const V t2 = _mm256_unpacklo_epi32(x.w2, x.w3), t3 = _mm256_unpackhi_epi32(x.w2, x.w3);
        const V t4 = _mm256_unpacklo_epi32(x.w4, x.w5), t5 = _mm256_unpackhi_epi32(x.w4, x.w5);
        const V t6 = _mm256_unpacklo_epi32(x.w6, x.w7), t7 = _mm256_unpackhi_epi32(x.w6, x.w7);
        const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
        const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
        const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
        const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
        return {_mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
                _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
                _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
                _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)};
    }
    // Eight 32-byte rows STRIDE bytes apart.
    template <std::size_t STRIDE>
    static VESK_ALWAYS_INLINE Cv8<V> rows(const std::uint8_t* p) {
        auto row = [p](std::size_t k) VESK_LAMBDA_INLINE {
            return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + STRIDE * k));
        };
        return transpose8({row(0), row(1), row(2), row(3), row(4), row(5), row(6), row(7)});
    }
    static VESK_ALWAYS_INLINE void load_rows(const std::uint8_t* p, Cv8<V>& w) { w = rows<32>(p); }
    static VESK_ALWAYS_INLINE void load_pairs(const std::uint8_t* p, Cv8<V>& left, Cv8<V>& right) {
        left = rows<64>(p);
        right = rows<64>(p + 32);
    }
    static VESK_ALWAYS_INLINE void store_rows(std::uint8_t* p, const Cv8<V>& w) {
        const Cv8<V> r = transpose8(w);
        auto row = [p](std::size_t k, V v) VESK_LAMBDA_INLINE {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32 * k), v);
        };
        row(0, r.w0);
        row(1, r.w1);
        row(2, r.w2);
        row(3, r.w3);
        row(4, r.w4);
        row(5, r.w5);
        row(6, r.w6);
        row(7, r.w7);
    }
    static VESK_ALWAYS_INLINE void index_words(std::uint64_t first, V& lo, V& hi) {
        const V base = splat(static_cast<std::uint32_t>(first));
        lo = add(base, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        // lo < base as unsigned numbers where the low word wrapped: compare with the sign flipped.
        const V sign = splat(0x80000000u);
        const V carry = _mm256_cmpgt_epi32(_mm256_xor_si256(base, sign), _mm256_xor_si256(lo, sign));
        hi = _mm256_sub_epi32(splat(static_cast<std::uint32_t>(first >> 32)), carry);
    }
};

using J = Jobs<Avx2>;

}  // namespace

}  // namespace vesk::blake3::simd

namespace vesk::blake3 {

// No packed label steps: on eight lanes, two packed groups of four make as many compressions as
// the lane finish and its side work, and measured slower side by side.
const KernelFns AVX2_FNS = {&simd::J::compress_sliced, &simd::J::label_prefixes, &simd::J::leaves,
                             &simd::J::nodes,           &simd::J::nodes_begin,    &simd::J::nodes_end,
                             &simd::J::label_finishes,  nullptr,                  nullptr,
                             0};

}  // namespace vesk::blake3
