// BLAKE3 internals for the fixed-shape hashes: block and chunk sizes, domain flags, context
// keys, and the word view of blocks and chaining values. Inside the crypto library only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk::blake3 {

inline constexpr std::size_t BLOCK_LEN = 64;
inline constexpr std::size_t CHUNK_LEN = 1024;

// Domain flags of one compression.
inline constexpr std::uint32_t CHUNK_START = 1u << 0;
inline constexpr std::uint32_t CHUNK_END = 1u << 1;
inline constexpr std::uint32_t PARENT = 1u << 2;
inline constexpr std::uint32_t ROOT = 1u << 3;
inline constexpr std::uint32_t KEYED_HASH = 1u << 4;
inline constexpr std::uint32_t DERIVE_KEY_CONTEXT = 1u << 5;
inline constexpr std::uint32_t DERIVE_KEY_MATERIAL = 1u << 6;

// A plain array: the kernel files, built with vector flags, share no out-of-line function with
// the rest of the program (see kernels.hpp).
inline constexpr std::uint32_t IV[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                        0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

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
