#include "crypto/fixed_hash.hpp"

#include <algorithm>
#include <cstring>

#include "crypto/blake3/blake3.hpp"
#include "crypto/tagged_hash.hpp"

// Entry points of the BLAKE3 C implementation (declared in its C-only blake3_impl.h).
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
using blake3::BLOCK_LEN;
using blake3::Words8;

constexpr std::size_t BATCH = 64;

void put_le64(std::uint8_t* p, std::uint64_t v) {
    const auto b = le64(v);
    std::memcpy(p, b.data(), b.size());
}

// A whole key material of at most one block, zero-padded.
template <std::size_t N>
Hash32 one_block(const Words8& key, const std::array<std::uint8_t, N>& material) {
    static_assert(N <= BLOCK_LEN);
    std::uint8_t block[BLOCK_LEN] = {};
    std::memcpy(block, material.data(), N);
    Words8 cv = key;
    blake3_compress_in_place(cv.data(), block, N, 0, blake3::ONLY_BLOCK);
    Hash32 out;
    blake3::store_words8(cv.data(), out.data());
    return out;
}
}  // namespace

LabelHasher::LabelHasher(const Hash32& seed) : key_(blake3::label_key()), seed_(blake3::load_words8(seed.data())) {}

Label LabelHasher::zero() const {
    Hash32 seed;
    blake3::store_words8(seed_.data(), seed.data());
    const auto index = le64(0);
    return one_block(key_, LabelZeroLayout::frame(seed, index));
}

void LabelHasher::prefixes(std::uint64_t first, std::span<LabelPrefix> out) const {
    // The first block of label i's material is LE64(32) seed LE64(8) LE64(i) LE64(32):
    // everything up to the previous label.
    static_assert(LabelLayout::at(LabelLayout::PREV) == BLOCK_LEN);
    using L = LabelLayout;
    std::uint8_t blocks[BATCH][BLOCK_LEN];
    const std::uint8_t* block_ptrs[BATCH];
    std::uint8_t cvs[BATCH][32];
    for (std::size_t k = 0; k < BATCH; ++k) {
        put_le64(blocks[k] + L::prefix(L::SEED), 32);
        blake3::store_words8(seed_.data(), blocks[k] + L::at(L::SEED));
        put_le64(blocks[k] + L::prefix(L::INDEX), 8);
        put_le64(blocks[k] + L::prefix(L::PREV), 32);
        block_ptrs[k] = blocks[k];
    }
    for (std::size_t done = 0; done < out.size();) {
        const std::size_t batch = std::min(BATCH, out.size() - done);
        for (std::size_t k = 0; k < batch; ++k) put_le64(blocks[k] + L::at(L::INDEX), first + done + k);
        blake3_hash_many(block_ptrs, batch, 1, key_.data(), 0, false, blake3::MIDDLE_BLOCK, blake3::CHUNK_START, 0,
                         cvs[0]);
        for (std::size_t k = 0; k < batch; ++k) out[done + k].state = blake3::load_words8(cvs[k]);
        done += batch;
    }
}

Label LabelHasher::finish(const LabelPrefix& prefix, const Label& prev, const Label& antecedent) const {
    // The material after the first block: prev LE64(32) antecedent, 72 bytes in two blocks.
    using L = LabelLayout;
    std::uint8_t rest[2 * BLOCK_LEN] = {};
    std::memcpy(rest + L::at(L::PREV) - BLOCK_LEN, prev.data(), 32);
    put_le64(rest + L::prefix(L::ANTECEDENT) - BLOCK_LEN, 32);
    std::memcpy(rest + L::at(L::ANTECEDENT) - BLOCK_LEN, antecedent.data(), 32);
    Words8 cv = prefix.state;
    blake3_compress_in_place_portable(cv.data(), rest, BLOCK_LEN, 0, blake3::MIDDLE_BLOCK);
    blake3_compress_in_place_portable(cv.data(), rest + BLOCK_LEN, L::SIZE - 2 * BLOCK_LEN, 0, blake3::LAST_BLOCK);
    Label out;
    blake3::store_words8(cv.data(), out.data());
    return out;
}

void leaf_hashes(std::uint64_t first_index, std::span<const Label> labels, std::span<Hash32> out) {
    const Words8& key = blake3::leaf_key();
    for (std::size_t k = 0; k < labels.size(); ++k) {
        const auto index = le64(first_index + k);
        out[k] = one_block(key, LeafLayout::frame(index, labels[k]));
    }
}

void node_hashes(std::span<const Hash32> children, std::span<Hash32> parents) {
    // The first block holds LE64(32) left LE64(32) and the right child's first 16 bytes; the
    // last block the right child's last 16 bytes.
    using N = NodeLayout;
    constexpr std::size_t RIGHT_HEAD = BLOCK_LEN - N::at(N::RIGHT);
    constexpr std::size_t TAIL = N::SIZE - BLOCK_LEN;
    static_assert(RIGHT_HEAD == 16 && TAIL == 16);
    const Words8& key = blake3::node_key();
    std::uint8_t blocks[BATCH][BLOCK_LEN];
    const std::uint8_t* block_ptrs[BATCH];
    std::uint8_t cvs[BATCH][32];
    for (std::size_t k = 0; k < BATCH; ++k) {
        put_le64(blocks[k] + N::prefix(N::LEFT), 32);
        put_le64(blocks[k] + N::prefix(N::RIGHT), 32);
        block_ptrs[k] = blocks[k];
    }
    for (std::size_t done = 0; done < parents.size();) {
        const std::size_t batch = std::min(BATCH, parents.size() - done);
        for (std::size_t k = 0; k < batch; ++k) {
            std::memcpy(blocks[k] + N::at(N::LEFT), children[2 * (done + k)].data(), 32);
            std::memcpy(blocks[k] + N::at(N::RIGHT), children[2 * (done + k) + 1].data(), RIGHT_HEAD);
        }
        blake3_hash_many(block_ptrs, batch, 1, key.data(), 0, false, blake3::MIDDLE_BLOCK, blake3::CHUNK_START, 0,
                         cvs[0]);
        std::uint8_t tail[BLOCK_LEN] = {};
        for (std::size_t k = 0; k < batch; ++k) {
            Words8 cv = blake3::load_words8(cvs[k]);
            std::memcpy(tail, children[2 * (done + k) + 1].data() + RIGHT_HEAD, TAIL);
            blake3_compress_in_place(cv.data(), tail, TAIL, 0, blake3::LAST_BLOCK);
            blake3::store_words8(cv.data(), parents[done + k].data());
        }
        done += batch;
    }
}

std::string_view hash_kernels() { return "blake3 library: hash_many first blocks, dispatched single blocks, portable chain"; }

}  // namespace vesk
