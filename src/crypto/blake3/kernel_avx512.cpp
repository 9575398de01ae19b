// The 16-lane kernel: one block per 32-bit lane of a 512-bit vector (AVX-512F). Built with
// -mavx512f -mavx512vl and run only where the CPU reports them. Rows of memory are moved in and
// out of the lanes by unaligned loads and stores and transpositions in registers. The state and
// message mostly stay in the 32 vector registers; what the compiler spills, the Windows build
// moves with unaligned instructions (see CMakeLists.txt).
// GCC 12 takes the undefined first operand inside many AVX-512 intrinsics for an uninitialized
// read (GCC bug 105593, fixed in GCC 13).
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <type_traits>

#include "crypto/blake3/jobs.hpp"
#include "crypto/blake3/kernels.hpp"

namespace vesk::blake3::simd {

namespace {

typedef long long Vec512 __attribute__((vector_size(64)));

struct Avx512 {
    // __m512i without its may_alias attribute, which a template argument cannot carry.
    using V = Vec512;
    static constexpr std::size_t LANES = 16;

    static VESK_ALWAYS_INLINE V splat(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
    static VESK_ALWAYS_INLINE V zero() { return _mm512_setzero_si512(); }
    static VESK_ALWAYS_INLINE V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static VESK_ALWAYS_INLINE V xor_(V a, V b) { return _mm512_xor_si512(a, b); }
    template <int N>
    static VESK_ALWAYS_INLINE V rotr(V x) {
        return _mm512_ror_epi32(x, N);
    }
    static VESK_ALWAYS_INLINE V load_sliced(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
    static VESK_ALWAYS_INLINE void store_sliced(std::uint32_t* p, V v) { _mm512_storeu_si512(p, v); }

    // Rows sit in the lanes in the order the transpositions below leave them:
    // 0 2 4 6 1 3 5 7 8 10 12 14 9 11 13 15.
    static VESK_ALWAYS_INLINE V lane_rows() {
        return _mm512_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15);
    }
    static VESK_ALWAYS_INLINE V load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

    // Transposes the 4x4 words inside each 128-bit block of a, b, c, d: afterwards a holds
    // the first word of each block of the four, b the second, and so on. Its own inverse.
    static VESK_ALWAYS_INLINE void transpose4(V& a, V& b, V& c, V& d) {
        const V t0 = _mm512_unpacklo_epi32(a, b), t1 = _mm512_unpackhi_epi32(a, b);
        const V t2 = _mm512_unpacklo_epi32(c, d), t3 = _mm512_unpackhi_epi32(c, d);
        a = _mm512_unpacklo_epi64(t0, t2);
        b = _mm512_unpackhi_epi64(t0, t2);
        c = _mm512_unpacklo_epi64(t1, t3);
        d = _mm512_unpackhi_epi64(t1, t3);
    }
    // Blocks (x, y) of a then (x, y) of b.
    template <int X, int Y>
    static VESK_ALWAYS_INLINE V blocks(V a, V b) {
        return _mm512_shuffle_i32x4(a, b, X | Y << 2 | X << 4 | Y << 6);
    }

    // Sixteen 32-byte rows, two a vector: after transpose4 of vectors 0-3 (rows 0-7), u_i holds
    // word i of rows 0 2 4 6, word 4+i of them, word i of rows 1 3 5 7, word 4+i of them.
    static VESK_ALWAYS_INLINE void load_rows(const std::uint8_t* p, Cv8<V>& w) {
        rows_to_words(load(p), load(p + 64), load(p + 128), load(p + 192), load(p + 256), load(p + 320),
                      load(p + 384), load(p + 448), w);
    }
    // Rows k and k + 8 sit in lanes l and l + 8.
    static VESK_ALWAYS_INLINE void load_rows_at(const std::uint8_t* const* p, Cv8<V>& w) {
        auto two = [p](int k) VESK_LAMBDA_INLINE -> V {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[k]));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[k + 1]));
            return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
        };
        rows_to_words(two(0), two(2), two(4), two(6), two(8), two(10), two(12), two(14), w);
    }
    static VESK_ALWAYS_INLINE void rows_to_words(V u0, V u1, V u2, V u3, V v0, V v1, V v2, V v3, Cv8<V>& w) {
        transpose4(u0, u1, u2, u3);
        transpose4(v0, v1, v2, v3);
        w = {blocks<0, 2>(u0, v0), blocks<0, 2>(u1, v1), blocks<0, 2>(u2, v2), blocks<0, 2>(u3, v3),
             blocks<1, 3>(u0, v0), blocks<1, 3>(u1, v1), blocks<1, 3>(u2, v2), blocks<1, 3>(u3, v3)};
    }
    static VESK_ALWAYS_INLINE void store_rows(std::uint8_t* p, const Cv8<V>& w) {
        const Cv8<V> r = words_to_rows(w);
        _mm512_storeu_si512(p, r.w0);
        _mm512_storeu_si512(p + 64, r.w1);
        _mm512_storeu_si512(p + 128, r.w2);
        _mm512_storeu_si512(p + 192, r.w3);
        _mm512_storeu_si512(p + 256, r.w4);
        _mm512_storeu_si512(p + 320, r.w5);
        _mm512_storeu_si512(p + 384, r.w6);
        _mm512_storeu_si512(p + 448, r.w7);
    }
    static VESK_ALWAYS_INLINE void store_rows_at(std::uint8_t* const* p, const Cv8<V>& w) {
        const Cv8<V> r = words_to_rows(w);
        auto two = [p](int k, V v) VESK_LAMBDA_INLINE {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p[k]), _mm512_castsi512_si256(v));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p[k + 1]), _mm512_extracti64x4_epi64(v, 1));
        };
        two(0, r.w0);
        two(2, r.w1);
        two(4, r.w2);
        two(6, r.w3);
        two(8, r.w4);
        two(10, r.w5);
        two(12, r.w6);
        two(14, r.w7);
    }
    // The inverse of rows_to_words: rows 2k and 2k + 1 in vector k of the result.
    static VESK_ALWAYS_INLINE Cv8<V> words_to_rows(const Cv8<V>& w) {
        // u_i = (block 0 of w_i, block 0 of w_4+i, block 1 of w_i, block 1 of w_4+i); v_i from blocks 2, 3.
        const V lo = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
        const V hi = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
        V u0 = _mm512_permutex2var_epi32(w.w0, lo, w.w4), u1 = _mm512_permutex2var_epi32(w.w1, lo, w.w5);
        V u2 = _mm512_permutex2var_epi32(w.w2, lo, w.w6), u3 = _mm512_permutex2var_epi32(w.w3, lo, w.w7);
        V v0 = _mm512_permutex2var_epi32(w.w0, hi, w.w4), v1 = _mm512_permutex2var_epi32(w.w1, hi, w.w5);
        V v2 = _mm512_permutex2var_epi32(w.w2, hi, w.w6), v3 = _mm512_permutex2var_epi32(w.w3, hi, w.w7);
        transpose4(u0, u1, u2, u3);
        transpose4(v0, v1, v2, v3);
        return {u0, u1, u2, u3, v0, v1, v2, v3};
    }
    // Sixteen 64-byte pairs, one a vector, in groups of pairs (0 2 4 6), (1 3 5 7), (8 10 12 14),
    // (9 11 13 15): after transpose4 of a group, g_i holds word i of the four left rows, word
    // 4+i of them, word i of the right rows, word 4+i of them.
    static VESK_ALWAYS_INLINE void load_pairs(const std::uint8_t* p, Cv8<V>& left, Cv8<V>& right) {
        auto pair = [p](int k) VESK_LAMBDA_INLINE { return load(p + 64 * k); };
        V a0 = pair(0), a1 = pair(2), a2 = pair(4), a3 = pair(6);
        V b0 = pair(1), b1 = pair(3), b2 = pair(5), b3 = pair(7);
        V c0 = pair(8), c1 = pair(10), c2 = pair(12), c3 = pair(14);
        V d0 = pair(9), d1 = pair(11), d2 = pair(13), d3 = pair(15);
        transpose4(a0, a1, a2, a3);
        transpose4(b0, b1, b2, b3);
        transpose4(c0, c1, c2, c3);
        transpose4(d0, d1, d2, d3);
        // Words i (X, Y = 0, 2) or 4+i (X, Y = 1, 3): (left, right) of the groups a and b, then of
        // c and d, then lefts and rights gathered.
        auto split = [](V a, V b, V c, V d, V& l, V& r, auto x) VESK_LAMBDA_INLINE {
            constexpr int X = decltype(x)::value;
            const V ab = blocks<X, X + 2>(a, b), cd = blocks<X, X + 2>(c, d);
            l = blocks<0, 2>(ab, cd);
            r = blocks<1, 3>(ab, cd);
        };
        using first = std::integral_constant<int, 0>;
        using second = std::integral_constant<int, 1>;
        split(a0, b0, c0, d0, left.w0, right.w0, first{});
        split(a1, b1, c1, d1, left.w1, right.w1, first{});
        split(a2, b2, c2, d2, left.w2, right.w2, first{});
        split(a3, b3, c3, d3, left.w3, right.w3, first{});
        split(a0, b0, c0, d0, left.w4, right.w4, second{});
        split(a1, b1, c1, d1, left.w5, right.w5, second{});
        split(a2, b2, c2, d2, left.w6, right.w6, second{});
        split(a3, b3, c3, d3, left.w7, right.w7, second{});
    }
    static VESK_ALWAYS_INLINE V join(V low, V high) { return _mm512_mask_blend_epi32(0xff00, low, high); }
    static VESK_ALWAYS_INLINE V swap_halves(V x) { return _mm512_shuffle_i64x2(x, x, 0x4e); }
    static VESK_ALWAYS_INLINE void index_words(std::uint64_t first, V& lo, V& hi) {
        const V base = splat(static_cast<std::uint32_t>(first));
        lo = add(base, lane_rows());
        const __mmask16 carry = _mm512_cmplt_epu32_mask(lo, base);
        const V high = splat(static_cast<std::uint32_t>(first >> 32));
        hi = _mm512_mask_add_epi32(high, carry, high, splat(1));
    }
};

using J = Jobs<Avx512>;

}  // namespace

}  // namespace vesk::blake3::simd

namespace vesk::blake3 {

const KernelFns AVX512_FNS = {&simd::J::compress_sliced, &simd::J::label_prefixes, &simd::J::leaves,
                               &simd::J::nodes,           &simd::J::nodes_begin,    &simd::J::nodes_end,
                               &simd::J::label_finishes,  &simd::J::label_steps_start, &simd::J::label_steps,
                               8};

}  // namespace vesk::blake3
