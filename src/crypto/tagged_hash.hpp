// Domain-separated hashing: BLAKE3 derive_key with a tag as context over length-framed parts,
// the system's tags, and the framing of the fixed-shape key materials (layouts.hpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "crypto/bytes.hpp"
#include "crypto/layouts.hpp"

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

// The whole key material of a layout's parts, as tagged_hash frames them:
// frame<LabelLayout>(seed, index, prev, antecedent).
template <class Layout, class... Parts>
    requires(sizeof...(Parts) == Layout::PARTS)
std::array<std::uint8_t, Layout::SIZE> frame(const Parts&... parts) {
    constexpr std::size_t extents[] = {decltype(std::span(std::declval<const Parts&>()))::extent...};
    static_assert(std::equal(std::begin(extents), std::end(extents), std::begin(Layout::SIZES)));
    std::array<std::uint8_t, Layout::SIZE> out{};
    std::size_t offset = 0;
    auto put = [&](ByteView part) {
        const auto len = le64(part.size());
        std::copy(len.begin(), len.end(), out.begin() + offset);
        std::copy(part.begin(), part.end(), out.begin() + offset + 8);
        offset += 8 + part.size();
    };
    (put(ByteView(std::span(parts))), ...);
    return out;
}

}  // namespace vesk
