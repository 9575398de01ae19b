// Where things sit in the fixed-shape key materials that tagged_hash frames: part k's length
// prefix LE64(size) at prefix(k), its bytes at at(k), SIZE bytes in all. Constants and offsets
// that the kernels compute at compile time only, so that the vector kernels can include it and
// share no function with the rest of the program.
#pragma once

#include <cstddef>

namespace vesk {

template <std::size_t... Sizes>
struct FramedLayout {
    static constexpr std::size_t PARTS = sizeof...(Sizes);
    static constexpr std::size_t SIZES[PARTS] = {Sizes...};

    static constexpr std::size_t prefix(std::size_t k) {
        std::size_t offset = 0;
        for (std::size_t j = 0; j < k; ++j) offset += 8 + SIZES[j];
        return offset;
    }
    static constexpr std::size_t at(std::size_t k) { return prefix(k) + 8; }
    static constexpr std::size_t SIZE = prefix(PARTS);
};

// Label i >= 1 under TAG_LABEL: seed, LE64(i), label i - 1, the antecedent label; 136 bytes.
struct LabelLayout : FramedLayout<32, 8, 32, 32> {
    enum Part : std::size_t { SEED, INDEX, PREV, ANTECEDENT };
};
// Label 0 under TAG_LABEL: seed, LE64(0); 56 bytes.
struct LabelZeroLayout : FramedLayout<32, 8> {
    enum Part : std::size_t { SEED, INDEX };
};
// A Merkle leaf over a label under TAG_MERKLE_LEAF: LE64(index), label; 56 bytes.
struct LeafLayout : FramedLayout<8, 32> {
    enum Part : std::size_t { INDEX, DATA };
};
// A Merkle node under TAG_MERKLE_NODE: left child, right child; 80 bytes.
struct NodeLayout : FramedLayout<32, 32> {
    enum Part : std::size_t { LEFT, RIGHT };
};

}  // namespace vesk
