#include "crypto/tagged_hash.hpp"

#include <blake3.h>

#include <algorithm>
#include <chrono>
#include <cstring>

// Internal entry points of the BLAKE3 C implementation (declared in its C-only blake3_impl.h):
// single-block compression, runtime-dispatched and portable, and the SIMD many-inputs hasher.
extern "C" {
void blake3_compress_in_place(std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                              std::uint64_t counter, std::uint8_t flags);
void blake3_compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                                       std::uint64_t counter, std::uint8_t flags);
void blake3_hash_many(const std::uint8_t* const* inputs, std::size_t num_inputs, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                      std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);
}

namespace vesk {

namespace {
constexpr std::uint8_t CHUNK_START = 1 << 0;
constexpr std::uint8_t CHUNK_END = 1 << 1;
constexpr std::uint8_t ROOT = 1 << 3;
constexpr std::uint8_t DERIVE_KEY_MATERIAL = 1 << 6;
constexpr std::size_t BLOCK = TagKey::BLOCK_LEN;
constexpr std::size_t CHUNK = 1024;

void store_words(const std::uint32_t words[8], Hash32& out) {
    for (std::size_t i = 0; i < 8; ++i) {
        out[4 * i + 0] = static_cast<std::uint8_t>(words[i]);
        out[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
        out[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 16);
        out[4 * i + 3] = static_cast<std::uint8_t>(words[i] >> 24);
    }
}

void load_words(const Hash32& in, std::uint32_t words[8]) {
    for (std::size_t i = 0; i < 8; ++i)
        words[i] = static_cast<std::uint32_t>(in[4 * i]) | static_cast<std::uint32_t>(in[4 * i + 1]) << 8 |
                   static_cast<std::uint32_t>(in[4 * i + 2]) << 16 | static_cast<std::uint32_t>(in[4 * i + 3]) << 24;
}

void put_le64(std::uint8_t* p, std::uint64_t v) {
    for (std::size_t i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A chain of dependent single-block compressions (as in the label loop) is latency bound, and
// there the SIMD kernels are not always the quickest: on some CPUs the portable one wins.
// Both give the same bytes, so the choice is made once by timing a short chain of each.
using CompressFn = void (*)(std::uint32_t*, const std::uint8_t*, std::uint8_t, std::uint64_t, std::uint8_t);

std::chrono::nanoseconds time_chain(CompressFn fn) {
    std::uint32_t cv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t block[BLOCK] = {};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1024; ++i) {
        fn(cv, block, BLOCK, 0, DERIVE_KEY_MATERIAL);
        block[0] = static_cast<std::uint8_t>(cv[0]);
    }
    return std::chrono::steady_clock::now() - start;
}

CompressFn choose_compress() {
    // Alternating rounds, best of each, after a warm-up of both: about a millisecond in all.
    auto portable = std::chrono::nanoseconds::max(), dispatched = portable;
    time_chain(blake3_compress_in_place_portable);
    time_chain(blake3_compress_in_place);
    for (int round = 0; round < 5; ++round) {
        portable = std::min(portable, time_chain(blake3_compress_in_place_portable));
        dispatched = std::min(dispatched, time_chain(blake3_compress_in_place));
    }
    return portable < dispatched ? blake3_compress_in_place_portable : blake3_compress_in_place;
}

CompressFn quickest_compress() {
    static const CompressFn chosen = choose_compress();
    return chosen;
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

TagKey::TagKey(std::string_view tag) : compress_(quickest_compress()) {
    blake3_hasher hasher;
    blake3_hasher_init_derive_key_raw(&hasher, tag.data(), tag.size());
    std::memcpy(key_words_, hasher.key, sizeof key_words_);
}

// Absorbs the rest of a single-chunk material into cv, `flags` being those of its first
// remaining block. The root output of a single-chunk input is the chaining value of its last
// block compressed with ROOT set.
Hash32 TagKey::absorb(std::uint32_t cv[8], const std::uint8_t* p, std::size_t len, std::uint8_t flags) const {
    while (len > BLOCK) {
        compress_(cv, p, BLOCK, 0, flags);
        flags = DERIVE_KEY_MATERIAL;
        p += BLOCK;
        len -= BLOCK;
    }
    std::uint8_t last[BLOCK] = {};
    if (len > 0) std::memcpy(last, p, len);
    compress_(cv, last, static_cast<std::uint8_t>(len), 0, flags | CHUNK_END | ROOT);
    Hash32 out;
    store_words(cv, out);
    return out;
}

Hash32 TagKey::single_block(const std::uint8_t* block, std::size_t len) const {
    std::uint32_t cv[8];
    std::memcpy(cv, key_words_, sizeof cv);
    compress_(cv, block, static_cast<std::uint8_t>(len), 0, DERIVE_KEY_MATERIAL | CHUNK_START | CHUNK_END | ROOT);
    Hash32 out;
    store_words(cv, out);
    return out;
}

Hash32 TagKey::hash_material(ByteView material) const {
    std::uint32_t cv[8];
    std::memcpy(cv, key_words_, sizeof cv);
    return absorb(cv, material.data(), std::min(material.size(), CHUNK), DERIVE_KEY_MATERIAL | CHUNK_START);
}

void TagKey::first_blocks(const std::uint8_t* const* blocks, std::size_t count, Hash32* chaining_values) const {
    // Many equal-length inputs of one block each: the SIMD kernels hash them side by side.
    blake3_hash_many(blocks, count, 1, key_words_, 0, false, DERIVE_KEY_MATERIAL, CHUNK_START, 0,
                     chaining_values->data());
}

Hash32 TagKey::finish(const Hash32& chaining_value, ByteView rest) const {
    std::uint32_t cv[8];
    load_words(chaining_value, cv);
    return absorb(cv, rest.data(), std::min(rest.size(), CHUNK - BLOCK), DERIVE_KEY_MATERIAL);
}

Hash32 TagKey::hash_32_32(const Hash32& a, const Hash32& b) const {
    std::uint8_t m[80];
    put_le64(m, 32);
    std::memcpy(m + 8, a.data(), 32);
    put_le64(m + 40, 32);
    std::memcpy(m + 48, b.data(), 32);
    return hash_material({m, sizeof m});
}

void TagKey::hash_32_32_pairs(const Hash32* in, std::size_t count, Hash32* out) const {
    // Node material: LE64(32) left LE64(32) right; the first block ends 16 bytes into right.
    constexpr std::size_t BATCH = 64;
    std::uint8_t blocks[BATCH][BLOCK];
    const std::uint8_t* block_ptrs[BATCH];
    Hash32 cvs[BATCH];
    for (std::size_t k = 0; k < BATCH; ++k) {
        put_le64(blocks[k], 32);
        put_le64(blocks[k] + 40, 32);
        block_ptrs[k] = blocks[k];
    }
    for (std::size_t done = 0; done < count;) {
        const std::size_t batch = std::min(BATCH, count - done);
        for (std::size_t k = 0; k < batch; ++k) {
            const Hash32& left = in[2 * (done + k)];
            const Hash32& right = in[2 * (done + k) + 1];
            std::memcpy(blocks[k] + 8, left.data(), 32);
            std::memcpy(blocks[k] + 48, right.data(), 16);
        }
        first_blocks(block_ptrs, batch, cvs);
        std::uint8_t tail[BLOCK] = {};
        for (std::size_t k = 0; k < batch; ++k) {
            std::uint32_t cv[8];
            load_words(cvs[k], cv);
            std::memcpy(tail, in[2 * (done + k) + 1].data() + 16, 16);
            compress_(cv, tail, 16, 0, DERIVE_KEY_MATERIAL | CHUNK_END | ROOT);
            store_words(cv, out[done + k]);
        }
        done += batch;
    }
}

Hash32 TagKey::hash_u64_32(std::uint64_t i, const Hash32& data) const {
    // 56 bytes of key material: one block, built in place.
    std::uint8_t block[BLOCK];
    put_le64(block, 8);
    put_le64(block + 8, i);
    put_le64(block + 16, 32);
    std::memcpy(block + 24, data.data(), 32);
    std::memset(block + 56, 0, 8);
    return single_block(block, 56);
}

Hash32 TagKey::hash_32_u64(const Hash32& a, std::uint64_t i) const {
    std::uint8_t block[BLOCK];
    put_le64(block, 32);
    std::memcpy(block + 8, a.data(), 32);
    put_le64(block + 40, 8);
    put_le64(block + 48, i);
    std::memset(block + 56, 0, 8);
    return single_block(block, 56);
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
