// The fixed-shape hashes on Ops::LANES lanes at a time, written once for every kernel: which
// word of which key material goes where in a block, and BLAKE3's chunk flags for single-chunk
// derive_key material. Each kernel file instantiates Jobs with its own Ops (in an anonymous
// namespace, so nothing compiled with its vector flags is shared with other files): every
// template here takes Ops, which keeps each instantiation inside its kernel file.
//
// Ops supplies, besides what rounds.hpp needs:
//   LANES; V splat(uint32); V zero();
//   V load_sliced(const uint32*) / store_sliced(uint32*, V): LANES consecutive words, one a lane;
//   load_rows(const uint8* p, Cv8<V>&): LANES consecutive 32-byte rows as eight words a lane;
//   load_pairs(const uint8* p, Cv8<V>& left, Cv8<V>& right): LANES consecutive pairs of rows;
//   store_rows(uint8* p, const Cv8<V>&): the inverse of load_rows;
//   index_words(uint64 first, V& lo, V& hi): the halves of first + the row each lane holds.
// A kernel may put rows in its lanes in any order, the same for all of them.
// Kernels with packed label steps (LANES >= 2) also supply:
//   V join(V low, V high): the lower half of the lanes from low, the upper half from high;
//   V swap_halves(V): the two halves of the lanes exchanged, lane l going to l +- LANES / 2;
//   load_rows_at(const uint8* const* p, Cv8<V>&) / store_rows_at(uint8* const* p, const Cv8<V>&):
//   as load_rows and store_rows, row k at p[k]; rows k and k + LANES / 2 in lanes of the two
//   halves that swap_halves exchanges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "crypto/blake3/kernels.hpp"
#include "crypto/blake3/rounds.hpp"
#include "crypto/layouts.hpp"

namespace vesk::blake3 {

template <class Ops, std::size_t W, class V = typename Ops::V>
VESK_ALWAYS_INLINE V word(const Cv8<V>& c) {
    if constexpr (W == 0) return c.w0;
    else if constexpr (W == 1) return c.w1;
    else if constexpr (W == 2) return c.w2;
    else if constexpr (W == 3) return c.w3;
    else if constexpr (W == 4) return c.w4;
    else if constexpr (W == 5) return c.w5;
    else if constexpr (W == 6) return c.w6;
    else return c.w7;
}

// Byte lengths and flags of block B of a single-chunk derive_key material of Layout::SIZE bytes.
template <class Layout, std::size_t B>
struct MaterialBlock {
    static_assert(Layout::SIZE <= CHUNK_LEN && B * BLOCK_LEN < Layout::SIZE);
    static constexpr std::size_t START = B * BLOCK_LEN;
    static constexpr bool LAST = START + BLOCK_LEN >= Layout::SIZE;
    static constexpr std::uint32_t LEN = static_cast<std::uint32_t>(LAST ? Layout::SIZE - START : BLOCK_LEN);
    static constexpr std::uint32_t FLAGS =
        DERIVE_KEY_MATERIAL | (B == 0 ? CHUNK_START : 0u) | (LAST ? CHUNK_END | ROOT : 0u);
};

// Message word I of block B of the material: a length prefix's low or high word, a word of a
// part (asked of part_word<K, W>()), or zero padding past the end.
template <class Ops, class Layout, std::size_t B, std::size_t I, class PartWord>
VESK_ALWAYS_INLINE typename Ops::V material_word(PartWord& part_word) {
    constexpr std::size_t offset = B * BLOCK_LEN + 4 * I;
    constexpr std::size_t part = [] {
        std::size_t k = 0;
        while (k < Layout::PARTS && offset >= Layout::at(k) + Layout::SIZES[k]) ++k;
        return k;
    }();
    if constexpr (part == Layout::PARTS) {
        return Ops::zero();
    } else if constexpr (offset < Layout::at(part)) {
        static_assert(offset == Layout::prefix(part) || offset == Layout::prefix(part) + 4);
        if constexpr (offset == Layout::prefix(part))
            return Ops::splat(static_cast<std::uint32_t>(Layout::SIZES[part]));
        else
            return Ops::zero();
    } else {
        static_assert((offset - Layout::at(part)) % 4 == 0);
        return part_word.template operator()<part, (offset - Layout::at(part)) / 4>();
    }
}

// Compresses block B of the material into cv.
template <class Ops, class Layout, std::size_t B, class PartWord, std::size_t... I>
VESK_ALWAYS_INLINE Cv8<typename Ops::V> compress_block(const Cv8<typename Ops::V>& cv, PartWord& part_word,
                                                       std::index_sequence<I...>) {
    using Block = MaterialBlock<Layout, B>;
    return compress<Ops>(cv, material_word<Ops, Layout, B, I>(part_word)..., Ops::zero(), Ops::zero(),
                         Ops::splat(Block::LEN), Ops::splat(Block::FLAGS));
}

template <class Ops, class Layout, std::size_t B, class PartWord>
VESK_ALWAYS_INLINE Cv8<typename Ops::V> compress_block(const Cv8<typename Ops::V>& cv, PartWord& part_word) {
    return compress_block<Ops, Layout, B>(cv, part_word, std::make_index_sequence<16>());
}

// Compresses block LB of one material in the lower half of the lanes and block HB of another
// in the upper half, each with its own length and flags.
template <class Ops, class Low, std::size_t LB, class High, std::size_t HB, class LowWord, class HighWord,
          std::size_t... I>
VESK_ALWAYS_INLINE Cv8<typename Ops::V> compress_joined(const Cv8<typename Ops::V>& cv, LowWord& low_word,
                                                        HighWord& high_word, std::index_sequence<I...>) {
    using L = MaterialBlock<Low, LB>;
    using H = MaterialBlock<High, HB>;
    return compress<Ops>(
        cv, Ops::join(material_word<Ops, Low, LB, I>(low_word), material_word<Ops, High, HB, I>(high_word))...,
        Ops::zero(), Ops::zero(), Ops::join(Ops::splat(L::LEN), Ops::splat(H::LEN)),
        Ops::join(Ops::splat(L::FLAGS), Ops::splat(H::FLAGS)));
}

template <class Ops, class Low, std::size_t LB, class High, std::size_t HB, class LowWord, class HighWord>
VESK_ALWAYS_INLINE Cv8<typename Ops::V> compress_joined(const Cv8<typename Ops::V>& cv, LowWord& low_word,
                                                        HighWord& high_word) {
    return compress_joined<Ops, Low, LB, High, HB>(cv, low_word, high_word, std::make_index_sequence<16>());
}

template <class Ops>
struct Jobs {
    using V = typename Ops::V;
    static constexpr std::size_t LANES = Ops::LANES;

    static VESK_ALWAYS_INLINE Cv8<V> splat8(const std::uint32_t* w) {
        return {Ops::splat(w[0]), Ops::splat(w[1]), Ops::splat(w[2]), Ops::splat(w[3]),
                Ops::splat(w[4]), Ops::splat(w[5]), Ops::splat(w[6]), Ops::splat(w[7])};
    }
    // Eight words of every lane, sliced (word w of lane l at [w * LANES + l]).
    static VESK_ALWAYS_INLINE Cv8<V> load_sliced8(const std::uint32_t* p) {
        return {Ops::load_sliced(p + 0 * LANES), Ops::load_sliced(p + 1 * LANES), Ops::load_sliced(p + 2 * LANES),
                Ops::load_sliced(p + 3 * LANES), Ops::load_sliced(p + 4 * LANES), Ops::load_sliced(p + 5 * LANES),
                Ops::load_sliced(p + 6 * LANES), Ops::load_sliced(p + 7 * LANES)};
    }
    static VESK_ALWAYS_INLINE void store_sliced8(std::uint32_t* p, const Cv8<V>& c) {
        Ops::store_sliced(p + 0 * LANES, c.w0);
        Ops::store_sliced(p + 1 * LANES, c.w1);
        Ops::store_sliced(p + 2 * LANES, c.w2);
        Ops::store_sliced(p + 3 * LANES, c.w3);
        Ops::store_sliced(p + 4 * LANES, c.w4);
        Ops::store_sliced(p + 5 * LANES, c.w5);
        Ops::store_sliced(p + 6 * LANES, c.w6);
        Ops::store_sliced(p + 7 * LANES, c.w7);
    }

    // One compression on every lane; words are sliced: word w of lane l at [w * LANES + l].
    static void compress_sliced(const std::uint32_t* cv, const std::uint32_t* m, std::uint32_t block_len,
                                std::uint64_t counter, std::uint32_t flags, std::uint32_t* out) {
        const Cv8<V> low = load_sliced8(m), high = load_sliced8(m + 8 * LANES);
        store_sliced8(out, compress<Ops>(load_sliced8(cv), low.w0, low.w1, low.w2, low.w3, low.w4, low.w5, low.w6,
                                         low.w7, high.w0, high.w1, high.w2, high.w3, high.w4, high.w5, high.w6,
                                         high.w7, Ops::splat(static_cast<std::uint32_t>(counter)),
                                         Ops::splat(static_cast<std::uint32_t>(counter >> 32)), Ops::splat(block_len),
                                         Ops::splat(flags)));
    }

    // The chaining values after the first block of labels first .. first + LANES - 1, 32
    // bytes each at out + 32 * lane.
    static void label_prefixes(const std::uint32_t* key, const std::uint32_t* seed, std::uint64_t first,
                               std::uint8_t* out) {
        using L = LabelLayout;
        V lo, hi;
        Ops::index_words(first, lo, hi);
        auto part_word = [&]<std::size_t K, std::size_t W>() VESK_LAMBDA_INLINE -> V {
            static_assert(K == L::SEED || K == L::INDEX);
            if constexpr (K == L::SEED) return Ops::splat(seed[W]);
            else return W == 0 ? lo : hi;
        };
        Ops::store_rows(out, compress_block<Ops, L, 0>(splat8(key), part_word));
    }

    // out + 32 * lane = leaf_hash(first + lane, the label at labels + 32 * lane).
    static void leaves(const std::uint32_t* key, std::uint64_t first, const std::uint8_t* labels, std::uint8_t* out) {
        using L = LeafLayout;
        V lo, hi;
        Ops::index_words(first, lo, hi);
        Cv8<V> label;
        Ops::load_rows(labels, label);
        auto part_word = [&]<std::size_t K, std::size_t W>() VESK_LAMBDA_INLINE -> V {
            if constexpr (K == L::INDEX) return W == 0 ? lo : hi;
            else return word<Ops, W>(label);
        };
        Ops::store_rows(out, compress_block<Ops, L, 0>(splat8(key), part_word));
    }

    // Labels of LANES chains side by side, one chain a lane: lane k's label from its prefix at
    // prefixes + 32 * k (as label_prefixes stores them) and its parents at parents + 64 * k
    // (label i - 1, then the antecedent), into out + 32 * k.
    static void label_finishes(const std::uint8_t* prefixes, const std::uint8_t* parents, std::uint8_t* out) {
        using L = LabelLayout;
        Cv8<V> cv, prev, antecedent;
        Ops::load_rows(prefixes, cv);
        Ops::load_pairs(parents, prev, antecedent);
        auto part_word = [&]<std::size_t K, std::size_t W>() VESK_LAMBDA_INLINE -> V {
            static_assert(K == L::PREV || K == L::ANTECEDENT);
            return word<Ops, W>(K == L::PREV ? prev : antecedent);
        };
        static_assert(MaterialBlock<L, 2>::LAST);
        const Cv8<V> middle = compress_block<Ops, L, 1>(cv, part_word);
        Ops::store_rows(out, compress_block<Ops, L, 2>(middle, part_word));
    }

    // Packed label steps of HALF = LANES / 2 chains, all at the same index: a step makes label
    // i of each chain in two compressions whose other half of the lanes does the chain's side
    // work. The first carries block 1 of label i (lower half) and block 0 of label i + 1, its
    // prefix (upper half); the second the last block of label i (lower) and the leaf hash of
    // label i - 1 (upper). Between calls `state` keeps the prefixes of the next labels and the
    // seeds in the upper half (layout in kernels.hpp).
    static constexpr std::size_t HALF = LANES / 2;

    static VESK_ALWAYS_INLINE Cv8<V> swap_halves(const Cv8<V>& c) {
        return {Ops::swap_halves(c.w0), Ops::swap_halves(c.w1), Ops::swap_halves(c.w2), Ops::swap_halves(c.w3),
                Ops::swap_halves(c.w4), Ops::swap_halves(c.w5), Ops::swap_halves(c.w6), Ops::swap_halves(c.w7)};
    }
    // Sets up the steps from chain c's seed at seeds[c] and seeds[c + HALF] (the same row twice)
    // and makes the prefixes of label `first` of each chain; the keys are in `state` already.
    static void label_steps_start(std::uint32_t* state, const std::uint8_t* const* seeds, std::uint64_t first) {
        using L = LabelLayout;
        Cv8<V> seed;
        Ops::load_rows_at(seeds, seed);
        const V lo = Ops::splat(static_cast<std::uint32_t>(first)), hi = Ops::splat(static_cast<std::uint32_t>(first >> 32));
        auto part_word = [&]<std::size_t K, std::size_t W>() VESK_LAMBDA_INLINE -> V {
            static_assert(K == L::SEED || K == L::INDEX);
            if constexpr (K == L::SEED) return word<Ops, W>(seed);
            else return W == 0 ? lo : hi;
        };
        store_sliced8(state + STEP_SEEDS, seed);
        store_sliced8(state + STEP_NEXT, compress_block<Ops, L, 0>(splat8(state + STEP_LABEL_KEY), part_word));
    }

    // Step i >= 1: chain c's label i - 1 at in[c] and its antecedent at in[c + HALF]; label i
    // goes to out[c] and leaf_hash(i - 1, label i - 1) to out[c + HALF].
    static void label_steps(std::uint32_t* state, std::uint64_t i, const std::uint8_t* const* in,
                            std::uint8_t* const* out) {
        using L = LabelLayout;
        using F = LeafLayout;
        Cv8<V> rows;
        Ops::load_rows_at(in, rows);                     // prev below, antecedents above
        const Cv8<V> swapped = swap_halves(rows);        // antecedents below, prev above
        const Cv8<V> next = load_sliced8(state + STEP_NEXT);  // label i's prefixes above
        const Cv8<V> seed = load_sliced8(state + STEP_SEEDS);
        auto label_word = [&]<std::size_t K, std::size_t W>() VESK_LAMBDA_INLINE -> V {
            static_assert(K == L::PREV || K == L::ANTECEDENT);
            return word<Ops, W>(K == L::PREV ? rows : swapped);
        };
        const std::uint64_t following = i + 1, leaf = i - 1;
        const V next_lo = Ops::splat(static_cast<std::uint32_t>(following));
        const V next_hi = Ops::splat(static_cast<std::uint32_t>(following >> 32));
        auto prefix_word = [&]<std::size_t K, std::size_t W>() VESK_LAMBDA_INLINE -> V {
            static_assert(K == L::SEED || K == L::INDEX);
            if constexpr (K == L::SEED) return word<Ops, W>(seed);
            else return W == 0 ? next_lo : next_hi;
        };
        const V leaf_lo = Ops::splat(static_cast<std::uint32_t>(leaf));
        const V leaf_hi = Ops::splat(static_cast<std::uint32_t>(leaf >> 32));
        auto leaf_word = [&]<std::size_t K, std::size_t W>() VESK_LAMBDA_INLINE -> V {
            if constexpr (K == F::INDEX) return W == 0 ? leaf_lo : leaf_hi;
            else return word<Ops, W>(swapped);
        };
        const Cv8<V> label_key = splat8(state + STEP_LABEL_KEY), leaf_key = splat8(state + STEP_LEAF_KEY);
        const Cv8<V> prefix = swap_halves(next);
        const Cv8<V> first_cv{Ops::join(prefix.w0, label_key.w0), Ops::join(prefix.w1, label_key.w1),
                              Ops::join(prefix.w2, label_key.w2), Ops::join(prefix.w3, label_key.w3),
                              Ops::join(prefix.w4, label_key.w4), Ops::join(prefix.w5, label_key.w5),
                              Ops::join(prefix.w6, label_key.w6), Ops::join(prefix.w7, label_key.w7)};
        static_assert(MaterialBlock<L, 2>::LAST && MaterialBlock<F, 0>::LAST);
        const Cv8<V> first = compress_joined<Ops, L, 1, L, 0>(first_cv, label_word, prefix_word);
        store_sliced8(state + STEP_NEXT, first);
        const Cv8<V> second_cv{Ops::join(first.w0, leaf_key.w0), Ops::join(first.w1, leaf_key.w1),
                               Ops::join(first.w2, leaf_key.w2), Ops::join(first.w3, leaf_key.w3),
                               Ops::join(first.w4, leaf_key.w4), Ops::join(first.w5, leaf_key.w5),
                               Ops::join(first.w6, leaf_key.w6), Ops::join(first.w7, leaf_key.w7)};
        Ops::store_rows_at(out, compress_joined<Ops, L, 2, F, 0>(second_cv, label_word, leaf_word));
    }

    // The two children of LANES nodes, at children + 64 * lane, as the words of the node's parts.
    struct NodeChildren {
        Cv8<V> left, right;
        explicit VESK_ALWAYS_INLINE NodeChildren(const std::uint8_t* children) { Ops::load_pairs(children, left, right); }
        template <std::size_t K, std::size_t W>
        VESK_ALWAYS_INLINE V operator()() const {
            return word<Ops, W>(K == NodeLayout::LEFT ? left : right);
        }
    };

    // out + 32 * lane = node_hash of the two children at children + 64 * lane.
    static void nodes(const std::uint32_t* key, const std::uint8_t* children, std::uint8_t* out) {
        NodeChildren part_word(children);
        const Cv8<V> first = compress_block<Ops, NodeLayout, 0>(splat8(key), part_word);
        Ops::store_rows(out, compress_block<Ops, NodeLayout, 1>(first, part_word));
    }

    // nodes, split after the first block: the chaining values go to `middle`, sliced.
    static void nodes_begin(const std::uint32_t* key, const std::uint8_t* children, std::uint32_t* middle) {
        NodeChildren part_word(children);
        store_sliced8(middle, compress_block<Ops, NodeLayout, 0>(splat8(key), part_word));
    }
    static void nodes_end(const std::uint32_t* middle, const std::uint8_t* children, std::uint8_t* out) {
        NodeChildren part_word(children);
        Ops::store_rows(out, compress_block<Ops, NodeLayout, 1>(load_sliced8(middle), part_word));
    }
};

}  // namespace vesk::blake3
