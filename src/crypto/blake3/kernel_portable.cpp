// The portable kernel: one lane of 32-bit words in general-purpose registers. It is the
// latency kernel of the label chain and the fallback of the many-lane jobs. Built without
// vector flags.
#include "crypto/blake3/jobs.hpp"
#include "crypto/blake3/kernels.hpp"

namespace vesk::blake3 {

namespace {

// Little-endian words of their own (not bytes.hpp's or blake3.hpp's): a kernel file shares no
// inline function with the rest of the program.
VESK_ALWAYS_INLINE std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

VESK_ALWAYS_INLINE void store_le32(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
}

struct Scalar {
    using V = std::uint32_t;
    static constexpr std::size_t LANES = 1;

    static VESK_ALWAYS_INLINE V splat(std::uint32_t x) { return x; }
    static VESK_ALWAYS_INLINE V zero() { return 0; }
    static VESK_ALWAYS_INLINE V add(V a, V b) { return a + b; }
    static VESK_ALWAYS_INLINE V xor_(V a, V b) { return a ^ b; }
    template <int N>
    static VESK_ALWAYS_INLINE V rotr(V x) {
        return x >> N | x << (32 - N);
    }
    static VESK_ALWAYS_INLINE V load_sliced(const std::uint32_t* p) { return *p; }
    static VESK_ALWAYS_INLINE void store_sliced(std::uint32_t* p, V v) { *p = v; }
    static VESK_ALWAYS_INLINE Cv8<V> load_row(const std::uint8_t* p) {
        return {load_le32(p),      load_le32(p + 4),  load_le32(p + 8),  load_le32(p + 12),
                load_le32(p + 16), load_le32(p + 20), load_le32(p + 24), load_le32(p + 28)};
    }
    static VESK_ALWAYS_INLINE void load_rows(const std::uint8_t* p, Cv8<V>& row) { row = load_row(p); }
    static VESK_ALWAYS_INLINE void load_pairs(const std::uint8_t* p, Cv8<V>& left, Cv8<V>& right) {
        left = load_row(p);
        right = load_row(p + 32);
    }
    static VESK_ALWAYS_INLINE void store_rows(std::uint8_t* p, const Cv8<V>& cv) {
        store_le32(p + 0, cv.w0);
        store_le32(p + 4, cv.w1);
        store_le32(p + 8, cv.w2);
        store_le32(p + 12, cv.w3);
        store_le32(p + 16, cv.w4);
        store_le32(p + 20, cv.w5);
        store_le32(p + 24, cv.w6);
        store_le32(p + 28, cv.w7);
    }
    static VESK_ALWAYS_INLINE void index_words(std::uint64_t first, V& lo, V& hi) {
        lo = static_cast<V>(first);
        hi = static_cast<V>(first >> 32);
    }
};

using J = Jobs<Scalar>;

}  // namespace

// A single lane has no halves to pack label steps into.
const KernelFns PORTABLE_FNS = {&J::compress_sliced, &J::label_prefixes, &J::leaves,  &J::nodes, &J::nodes_begin,
                                &J::nodes_end,       &J::label_finishes, nullptr,     nullptr,   0};

void label_finish(const std::uint8_t* prefix, const std::uint8_t* prev, const std::uint8_t* antecedent,
                  std::uint8_t* out) {
    // The blocks after the first: prev, LE64(32), the antecedent, and the antecedent's last
    // words alone in the final block.
    using L = LabelLayout;
    auto part_word = [&]<std::size_t K, std::size_t W>() VESK_LAMBDA_INLINE -> std::uint32_t {
        static_assert(K == L::PREV || K == L::ANTECEDENT);
        return load_le32((K == L::PREV ? prev : antecedent) + 4 * W);
    };
    const Cv8<std::uint32_t> cv = Scalar::load_row(prefix);
    static_assert(MaterialBlock<L, 2>::LAST);
    const Cv8<std::uint32_t> middle = compress_block<Scalar, L, 1>(cv, part_word);
    Scalar::store_rows(out, compress_block<Scalar, L, 2>(middle, part_word));
}

void label_zero(const std::uint32_t* key, const std::uint32_t* seed, std::uint8_t* out) {
    using L = LabelZeroLayout;
    auto part_word = [&]<std::size_t K, std::size_t W>() VESK_LAMBDA_INLINE -> std::uint32_t {
        if constexpr (K == L::SEED) return seed[W];
        else return 0;  // index 0
    };
    static_assert(MaterialBlock<L, 0>::LAST);
    Scalar::store_rows(out, compress_block<Scalar, L, 0>(J::splat8(key), part_word));
}

}  // namespace vesk::blake3
