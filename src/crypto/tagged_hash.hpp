// Domain-separated hashing: BLAKE3 derive_key with a tag as context over length-framed parts,
// the system's tags, and the byte layouts of the fixed-shape key materials.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "crypto/bytes.hpp"

namespace vesk {

inline constexpr std::string_view TAG_SEED = "VESK/v2/effort/seed";
inline constexpr std::string_view TAG_LABEL = "VESK/v2/effort/label";
inline constexpr std::string_view TAG_VRF_INPUT = "VESK/v2/vrf/input";
inline constexpr std::string_view TAG_CHALLENGE = "VESK/v2/effort/challenge";
inline constexpr std::string_view TAG_MERKLE_LEAF = "VESK/v2/merkle/leaf";
inline constexpr std::string_view TAG_MERKLE_NODE = "VESK/v2/merkle/node";

// The chain identifier, hashed as the first part of the seed and of the VRF input.
inline constexpr std::string_view CHAIN_ID = "VESK/v2/chain/main";

// BLAKE3 derive_key(tag, LE64(len p1) || p1 || LE64(len p2) || p2 || ...), 32 bytes.
Hash32 tagged_hash(std::string_view tag, std::initializer_list<ByteView> parts);

// Where things sit in the key material of parts with fixed sizes: part k's length prefix
// LE64(size) at prefix(k), its bytes at at(k); SIZE bytes in all.
template <std::size_t... Sizes>
struct FramedLayout {
    static constexpr std::size_t PARTS = sizeof...(Sizes);
    static constexpr std::array<std::size_t, PARTS> SIZES{Sizes...};

    static constexpr std::size_t prefix(std::size_t k) {
        std::size_t offset = 0;
        for (std::size_t j = 0; j < k; ++j) offset += 8 + SIZES[j];
        return offset;
    }
    static constexpr std::size_t at(std::size_t k) { return prefix(k) + 8; }
    static constexpr std::size_t SIZE = prefix(PARTS);

    // The whole key material of the given parts, as tagged_hash frames them.
    static std::array<std::uint8_t, SIZE> frame(std::span<const std::uint8_t, Sizes>... parts) {
        std::array<std::uint8_t, SIZE> out{};
        std::size_t k = 0;
        (put(out, k++, parts), ...);
        return out;
    }

private:
    template <std::size_t N>
    static void put(std::array<std::uint8_t, SIZE>& out, std::size_t k, std::span<const std::uint8_t, N> part) {
        const auto len = le64(N);
        for (std::size_t b = 0; b < 8; ++b) out[prefix(k) + b] = len[b];
        for (std::size_t b = 0; b < N; ++b) out[at(k) + b] = part[b];
    }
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
