// Domain-separated hashing: BLAKE3 derive_key with a tag as context over length-framed parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// A tag whose derive_key context key has been computed once, for the fixed-size hot paths.
// Every method gives exactly what tagged_hash gives for the same tag and parts.
class TagKey {
public:
    explicit TagKey(std::string_view tag);

    // Key material of at most one BLAKE3 chunk (1024 bytes), already framed by the caller.
    Hash32 hash_material(ByteView material) const;

    // Two parts of 32 bytes each (a Merkle node).
    Hash32 hash_32_32(const Hash32& a, const Hash32& b) const;
    // Parts LE64(i) and 32 bytes (a Merkle leaf over a label).
    Hash32 hash_u64_32(std::uint64_t i, const Hash32& data) const;
    // Parts 32 bytes, LE64(i) (label 0).
    Hash32 hash_32_u64(const Hash32& a, std::uint64_t i) const;
    // Parts 32 bytes, LE64(i), 32 bytes, 32 bytes (label i >= 1).
    Hash32 hash_32_u64_32_32(const Hash32& a, std::uint64_t i, const Hash32& b, const Hash32& c) const;

    // Nodes over consecutive pairs: out[m] = hash_32_32(in[2m], in[2m + 1]) for m < count.
    // The first blocks of many nodes are compressed side by side with SIMD.
    void hash_32_32_pairs(const Hash32* in, std::size_t count, Hash32* out) const;

    // Split hashing of a material longer than one 64-byte block and at most one chunk:
    // first_blocks compresses the first blocks of `count` materials side by side and gives
    // their chaining values; finish then absorbs the rest of one material (1 to 960 bytes).
    static constexpr std::size_t BLOCK_LEN = 64;
    void first_blocks(const std::uint8_t* const* blocks, std::size_t count, Hash32* chaining_values) const;
    Hash32 finish(const Hash32& chaining_value, ByteView rest) const;

private:
    using CompressFn = void (*)(std::uint32_t*, const std::uint8_t*, std::uint8_t, std::uint64_t, std::uint8_t);
    Hash32 absorb(std::uint32_t cv[8], const std::uint8_t* p, std::size_t len, std::uint8_t flags) const;
    // A whole key material of `len` <= 64 bytes in one zero-padded block.
    Hash32 single_block(const std::uint8_t* block, std::size_t len) const;

    std::uint32_t key_words_[8];
    CompressFn compress_;  // the quickest single-block kernel on this machine
};

}  // namespace vesk
