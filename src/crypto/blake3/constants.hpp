// BLAKE3's sizes, domain flags and IV: constants only, so that the vector kernels can include
// them and share no function with the rest of the program (see kernels.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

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

// A plain array, read in place.
inline constexpr std::uint32_t IV[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                        0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

}  // namespace vesk::blake3
