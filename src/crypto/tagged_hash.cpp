#include "crypto/tagged_hash.hpp"

#include <blake3.h>

#include <cstring>

// The single-block compression function of the BLAKE3 C implementation (declared in its
// blake3_impl.h, which is C-only). It dispatches to the fastest SIMD kernel at run time.
extern "C" void blake3_compress_in_place(std::uint32_t cv[8], const std::uint8_t block[64],
                                         std::uint8_t block_len, std::uint64_t counter,
                                         std::uint8_t flags);

namespace vesk {

namespace {
constexpr std::uint8_t CHUNK_START = 1 << 0;
constexpr std::uint8_t CHUNK_END = 1 << 1;
constexpr std::uint8_t ROOT = 1 << 3;
constexpr std::uint8_t DERIVE_KEY_MATERIAL = 1 << 6;
constexpr std::size_t BLOCK = 64;
constexpr std::size_t CHUNK = 1024;

void store_words(const std::uint32_t words[8], Hash32& out) {
    for (std::size_t i = 0; i < 8; ++i) {
        out[4 * i + 0] = static_cast<std::uint8_t>(words[i]);
        out[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 16);
        out[4 * i + 3] = static_cast<std::uint8_t>(words[i] >> 24);
    }
}

void put_le64(std::uint8_t* p, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

Hash32 tagged_hash(std::string_view tag, std::initializer_list<ByteView> parts) {
    blake3_hasher hasher;
    blake3_hasher_init_derive_key_raw(&hasher, tag.data(), tag.size());
    for (ByteView part : parts) {
        auto len = le64(part.size());
        blake3_hasher_update(&hasher, len.data(), len.size());
        blake3_hasher_update(&hasher, part.data(), part.size());
    }
    Hash32 out;
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    return out;
}

TagKey::TagKey(std::string_view tag) {
    blake3_hasher hasher;
    blake3_hasher_init_derive_key_raw(&hasher, tag.data(), tag.size());
    std::memcpy(key_words_, hasher.key, sizeof key_words_);
}

// One chunk, hashed block by block under the stored context key: the root output of a
// single-chunk input is the chaining value of its last block compressed with ROOT set.
Hash32 TagKey::hash_material(ByteView material) const {
    std::uint32_t cv[8];
    std::memcpy(cv, key_words_, sizeof cv);
    std::size_t len = material.size() > CHUNK ? CHUNK : material.size();
    const std::uint8_t* p = material.data();
    std::uint8_t flags = DERIVE_KEY_MATERIAL | CHUNK_START;
    while (len > BLOCK) {
        blake3_compress_in_place(cv, p, BLOCK, 0, flags);
        flags = DERIVE_KEY_MATERIAL;
        p += BLOCK;
        len -= BLOCK;
    }
    std::uint8_t last[BLOCK] = {};
    if (len > 0) std::memcpy(last, p, len);
    blake3_compress_in_place(cv, last, static_cast<std::uint8_t>(len), 0, flags | CHUNK_END | ROOT);
    Hash32 out;
    store_words(cv, out);
    return out;
}

Hash32 TagKey::hash_32_32(const Hash32& a, const Hash32& b) const {
    std::uint8_t m[80];
    put_le64(m, 32);
    std::memcpy(m + 8, a.data(), 32);
    put_le64(m + 40, 32);
    std::memcpy(m + 48, b.data(), 32);
    return hash_material({m, sizeof m});
}

Hash32 TagKey::hash_u64_32(std::uint64_t i, const Hash32& data) const {
    std::uint8_t m[56];
    put_le64(m, 8);
    put_le64(m + 8, i);
    put_le64(m + 16, 32);
    std::memcpy(m + 24, data.data(), 32);
    return hash_material({m, sizeof m});
}

Hash32 TagKey::hash_32_u64(const Hash32& a, std::uint64_t i) const {
    std::uint8_t m[56];
    put_le64(m, 32);
    std::memcpy(m + 8, a.data(), 32);
    put_le64(m + 40, 8);
    put_le64(m + 48, i);
    return hash_material({m, sizeof m});
}

Hash32 TagKey::hash_32_u64_32_32(const Hash32& a, std::uint64_t i, const Hash32& b, const Hash32& c) const {
    std::uint8_t m[136];
    put_le64(m, 32);
    std::memcpy(m + 8, a.data(), 32);
    put_le64(m + 40, 8);
    put_le64(m + 48, i);
    put_le64(m + 56, 32);
    std::memcpy(m + 64, b.data(), 32);
    put_le64(m + 96, 32);
    std::memcpy(m + 104, c.data(), 32);
    return hash_material({m, sizeof m});
}

}  // namespace vesk
