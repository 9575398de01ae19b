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
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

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

template <class Ops>
struct Jobs {
    using V = typename Ops::V;
    static constexpr std::size_t LANES = Ops::LANES;

    static VESK_ALWAYS_INLINE Cv8<V> splat8(const std::uint32_t* w) {
        return {Ops::splat(w[0]), Ops::splat(w[1]), Ops::splat(w[2]), Ops::splat(w[3]),
                Ops::splat(w[4]), Ops::splat(w[5]), Ops::splat(w[6]), Ops::splat(w[7])};
    }
    // One compression on every lane; words are sliced: word w of lane l at [w * LANES + l].
    static void compress_sliced(const std::uint32_t* cv, const std::uint32_t* m, std::uint32_t block_len,
                                std::uint64_t counter, std::uint32_t flags, std::uint32_t* out) {
        const Cv8<V> in{Ops::load_sliced(cv + 0 * LANES), Ops::load_sliced(cv + 1 * LANES),
                        Ops::load_sliced(cv + 2 * LANES), Ops::load_sliced(cv + 3 * LANES),
                        Ops::load_sliced(cv + 4 * LANES), Ops::load_sliced(cv + 5 * LANES),
                        Ops::load_sliced(cv + 6 * LANES), Ops::load_sliced(cv + 7 * LANES)};
        const Cv8<V> r = compress<Ops>(
            in, Ops::load_sliced(m + 0 * LANES), Ops::load_sliced(m + 1 * LANES), Ops::load_sliced(m + 2 * LANES),
            Ops::load_sliced(m + 3 * LANES), Ops::load_sliced(m + 4 * LANES), Ops::load_sliced(m + 5 * LANES),
            Ops::load_sliced(m + 6 * LANES), Ops::load_sliced(m + 7 * LANES), Ops::load_sliced(m + 8 * LANES),
            Ops::load_sliced(m + 9 * LANES), Ops::load_sliced(m + 10 * LANES), Ops::load_sliced(m + 11 * LANES),
            Ops::load_sliced(m + 12 * LANES), Ops::load_sliced(m + 13 * LANES), Ops::load_sliced(m + 14 * LANES),
            Ops::load_sliced(m + 15 * LANES), Ops::splat(static_cast<std::uint32_t>(counter)),
            Ops::splat(static_cast<std::uint32_t>(counter >> 32)), Ops::splat(block_len), Ops::splat(flags));
        Ops::store_sliced(out + 0 * LANES, r.w0);
        Ops::store_sliced(out + 1 * LANES, r.w1);
        Ops::store_sliced(out + 2 * LANES, r.w2);
        Ops::store_sliced(out + 3 * LANES, r.w3);
        Ops::store_sliced(out + 4 * LANES, r.w4);
        Ops::store_sliced(out + 5 * LANES, r.w5);
        Ops::store_sliced(out + 6 * LANES, r.w6);
        Ops::store_sliced(out + 7 * LANES, r.w7);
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

    // out + 32 * lane = node_hash of the two children at children + 64 * lane.
    static void nodes(const std::uint32_t* key, const std::uint8_t* children, std::uint8_t* out) {
        using L = NodeLayout;
        Cv8<V> left, right;
        Ops::load_pairs(children, left, right);
        auto part_word = [&]<std::size_t K, std::size_t W>() VESK_LAMBDA_INLINE -> V {
            return word<Ops, W>(K == L::LEFT ? left : right);
        };
        const Cv8<V> first = compress_block<Ops, L, 0>(splat8(key), part_word);
        Ops::store_rows(out, compress_block<Ops, L, 1>(first, part_word));
    }
};

}  // namespace vesk::blake3
