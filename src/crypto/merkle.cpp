#include "crypto/merkle.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <utility>

#include "crypto/tagged_hash.hpp"

namespace vesk {

namespace {
// Context keys derived once per process; read-only afterwards.
const TagKey& leaf_key() {
    static const TagKey key(TAG_MERKLE_LEAF);
    return key;
}

const TagKey& node_key() {
    static const TagKey key(TAG_MERKLE_NODE);
    return key;
}
}  // namespace

std::string MerkleError::message() const {
    switch (kind) {
        case Kind::BadLeafCount:
            return fmt::format("leaf count must be a non-zero power of two, got {}", leaves);
        case Kind::IndexOutOfRange:
            return fmt::format("index {} out of range for {} leaves", index, leaves);
    }
    return {};
}

std::string MerkleError::debug() const {
    switch (kind) {
        case Kind::BadLeafCount:
            return fmt::format("BadLeafCount({})", leaves);
        case Kind::IndexOutOfRange:
            return fmt::format("IndexOutOfRange {{ index: {}, leaves: {} }}", index, leaves);
    }
    return {};
}

Hash32 leaf_hash(std::uint64_t index, ByteView data) {
    if (data.size() == 32) {
        Hash32 block;
        std::memcpy(block.data(), data.data(), 32);
        return leaf_key().hash_u64_32(index, block);
    }
    auto idx = le64(index);
    return tagged_hash(TAG_MERKLE_LEAF, {ByteView(idx), data});
}

Hash32 node_hash(const Hash32& left, const Hash32& right) { return node_key().hash_32_32(left, right); }

std::expected<MerkleTree, MerkleError> MerkleTree::build(HashArray leaves) {
    const std::size_t n = leaves.size();
    if (!std::has_single_bit(n)) return std::unexpected(MerkleError::bad_leaf_count(n));

    const TagKey& key = node_key();
    std::vector<HashArray> levels;
    levels.reserve(static_cast<std::size_t>(std::countr_zero(n)) + 1);
    levels.push_back(std::move(leaves));
    while (levels.back().size() > 1) {
        const HashArray& below = levels.back();
        const std::size_t count = below.size() / 2;
        HashArray level(count);
        key.hash_32_32_pairs(below.data(), count, level.data());
        levels.push_back(std::move(level));
    }
    return MerkleTree(std::move(levels));
}

std::expected<MerklePath, MerkleError> MerkleTree::path(std::uint64_t index) const {
    const std::uint64_t n = leaf_count();
    if (index >= n) return std::unexpected(MerkleError::index_out_of_range(index, n));
    MerklePath out;
    out.reserve(levels_.size() - 1);
    for (std::size_t k = 0; k + 1 < levels_.size(); ++k) {
        out.push_back(levels_[k][index ^ 1]);
        index >>= 1;
    }
    return out;
}

bool verify_path(const Hash32& root, std::uint64_t n_leaves, std::uint64_t index, const Hash32& leaf,
                 std::span<const Hash32> path) {
    if (!std::has_single_bit(n_leaves) || index >= n_leaves) return false;
    if (path.size() != static_cast<std::size_t>(std::countr_zero(n_leaves))) return false;
    const TagKey& key = node_key();
    Hash32 current = leaf;
    for (const Hash32& sibling : path) {
        current = (index & 1) ? key.hash_32_32(sibling, current) : key.hash_32_32(current, sibling);
        index >>= 1;
    }
    return current == root;
}

}  // namespace vesk
