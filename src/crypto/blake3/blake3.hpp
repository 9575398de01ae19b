// BLAKE3 internals for the fixed-shape hashes: block and chunk sizes, domain flags (constants.hpp),
// context keys, and the word view of blocks and chaining values. Inside the crypto library only;
// not for the kernel files, which include constants.hpp alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/blake3/constants.hpp"

namespace vesk::blake3 {

// Chaining values, keys and 32-byte strings as eight little-endian words.
using Words8 = std::array<std::uint32_t, 8>;

inline std::uint32_t load_word(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline Words8 load_words8(const std::uint8_t* p) {
    Words8 w;
    for (std::size_t i = 0; i < 8; ++i) w[i] = load_word(p + 4 * i);
    return w;
}

// The key that derive_key hashes its material under, for one context string.
Words8 context_key(std::string_view context);

// The context keys of the fixed-shape tags, derived once.
const Words8& label_key();
const Words8& leaf_key();
const Words8& node_key();

}  // namespace vesk::blake3
