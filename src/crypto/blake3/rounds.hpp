// The BLAKE3 compression function over any lane type: one 32-bit word (the latency kernel) or a
// vector of words, one block per lane (the many-lane kernels). Ops supplies add, xor and the
// rotations for the lane type. Everything is forced inline so that the state and message stay
// in registers: the kernels build no arrays of vectors.
#pragma once

#include <cstdint>

#include "crypto/blake3/constants.hpp"

#define VESK_ALWAYS_INLINE inline __attribute__((always_inline))
#define VESK_LAMBDA_INLINE __attribute__((always_inline))

namespace vesk::blake3 {

// Sixteen words of state, or eight words of a chaining value in w0 .. w7.
template <class V>
struct State16 {
    V w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15;
};

template <class V>
struct Cv8 {
    V w0, w1, w2, w3, w4, w5, w6, w7;
};

// The mixing function G on four state words and two message words.
template <class Ops, class V>
VESK_ALWAYS_INLINE void mix(V& a, V& b, V& c, V& d, V x, V y) {
    a = Ops::add(Ops::add(a, b), x);
    d = Ops::template rotr<16>(Ops::xor_(d, a));
    c = Ops::add(c, d);
    b = Ops::template rotr<12>(Ops::xor_(b, c));
    a = Ops::add(Ops::add(a, b), y);
    d = Ops::template rotr<8>(Ops::xor_(d, a));
    c = Ops::add(c, d);
    b = Ops::template rotr<7>(Ops::xor_(b, c));
}

// One round: G over the four columns, then over the four diagonals.
template <class Ops, class V>
VESK_ALWAYS_INLINE void round(State16<V>& s, V m0, V m1, V m2, V m3, V m4, V m5, V m6, V m7, V m8, V m9, V m10,
                              V m11, V m12, V m13, V m14, V m15) {
    mix<Ops>(s.w0, s.w4, s.w8, s.w12, m0, m1);
    mix<Ops>(s.w1, s.w5, s.w9, s.w13, m2, m3);
    mix<Ops>(s.w2, s.w6, s.w10, s.w14, m4, m5);
    mix<Ops>(s.w3, s.w7, s.w11, s.w15, m6, m7);
    mix<Ops>(s.w0, s.w5, s.w10, s.w15, m8, m9);
    mix<Ops>(s.w1, s.w6, s.w11, s.w12, m10, m11);
    mix<Ops>(s.w2, s.w7, s.w8, s.w13, m12, m13);
    mix<Ops>(s.w3, s.w4, s.w9, s.w14, m14, m15);
}

// ROUNDS rounds; between two rounds the message words are permuted:
// word i of the next round is word PERMUTATION[i] of this one,
// PERMUTATION = 2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8.
template <int ROUNDS, class Ops, class V>
VESK_ALWAYS_INLINE void rounds(State16<V>& s, V m0, V m1, V m2, V m3, V m4, V m5, V m6, V m7, V m8, V m9, V m10,
                               V m11, V m12, V m13, V m14, V m15) {
    round<Ops>(s, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15);
    if constexpr (ROUNDS > 1)
        rounds<ROUNDS - 1, Ops>(s, m2, m6, m3, m10, m7, m0, m4, m13, m1, m11, m12, m5, m9, m14, m15, m8);
}

// The compression: the chaining value cv and the 16 message words m0 .. m15 of one block of
// block_len bytes, with the block counter's two halves and the flags, give the next chaining
// value (the first half of the output).
template <class Ops, class V>
VESK_ALWAYS_INLINE Cv8<V> compress(const Cv8<V>& cv, V m0, V m1, V m2, V m3, V m4, V m5, V m6, V m7, V m8, V m9,
                                   V m10, V m11, V m12, V m13, V m14, V m15, V counter_lo, V counter_hi,
                                   V block_len, V flags) {
    State16<V> s{cv.w0,
                 cv.w1,
                 cv.w2,
                 cv.w3,
                 cv.w4,
                 cv.w5,
                 cv.w6,
                 cv.w7,
                 Ops::splat(IV[0]),
                 Ops::splat(IV[1]),
                 Ops::splat(IV[2]),
                 Ops::splat(IV[3]),
                 counter_lo,
                 counter_hi,
                 block_len,
                 flags};
    rounds<7, Ops>(s, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15);
    return {Ops::xor_(s.w0, s.w8),  Ops::xor_(s.w1, s.w9),  Ops::xor_(s.w2, s.w10), Ops::xor_(s.w3, s.w11),
            Ops::xor_(s.w4, s.w12), Ops::xor_(s.w5, s.w13), Ops::xor_(s.w6, s.w14), Ops::xor_(s.w7, s.w15)};
}

}  // namespace vesk::blake3
