/*
 * Folds a power-of-two row of leaf hashes pairwise up to a root, collects the sibling hashes on
 * the way from a leaf, and folds such a path back up to check it. MerkleTree owns its levels,
 * while MerkleTop lays the upper ones over the caller's storage and rebuilds the lower ones from a
 * block of leaf hashes for each path. In both, bit k of the leaf index tells left from right at
 * level k, so verify_path needs no side flags.
 */
#include "crypto/merkle.hpp"

#include <fmt/format.h>

#include <bit>
#include <array>
#include <utility>

#include "crypto/fixed_hash.hpp"
#include "crypto/tagged_hash.hpp"

namespace vesk {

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
    const auto idx = le64(index);
    return tagged_hash(TAG_MERKLE_LEAF, {idx, data});
}

Hash32 node_hash(const Hash32& left, const Hash32& right) { return tagged_hash(TAG_MERKLE_NODE, {left, right}); }

std::expected<MerkleTree, MerkleError> MerkleTree::build(HashArray leaves) {
    const std::size_t n = leaves.size();
    // Zero has no bit set, so an empty array is refused here too, and countr_zero below is the
    // exact log2.
    if (!std::has_single_bit(n)) return std::unexpected(MerkleError::bad_leaf_count(n));

    std::vector<HashArray> levels;
    levels.reserve(static_cast<std::size_t>(std::countr_zero(n)) + 1);
    levels.push_back(std::move(leaves));
    while (levels.back().size() > 1) {
        const HashArray& below = levels.back();
        const std::size_t count = below.size() / 2;
        HashArray level(count);
        node_hashes({below.data(), below.size()}, {level.data(), count});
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
        // Flipping the lowest bit gives the other child of the same parent: leaf 5 of 8 takes
        // entry 4, then 3, then 0.
        out.push_back(levels_[k][index ^ 1]);
        index >>= 1;
    }
    return out;
}

MerkleTop::MerkleTop(std::uint64_t n_leaves, unsigned levels_left_out, std::span<Hash32> storage)
    : n_leaves_(n_leaves),
      left_out_(levels_left_out),
      height_(static_cast<unsigned>(std::countr_zero(n_leaves))),
      nodes_(storage) {}

std::uint64_t MerkleTop::stored_count(std::uint64_t n_leaves, unsigned levels_left_out) {
    // With 8 leaves and one level left out: 4 + 2 + 1 = 2 * 4 - 1 = 7.
    return 2 * (n_leaves >> levels_left_out) - 1;
}

std::span<Hash32> MerkleTop::level(unsigned j) {
    // Levels left_out_ .. j - 1 hold 2 * (n >> left_out_) - 2 * (n >> j) hashes together.
    const std::uint64_t start = 2 * (n_leaves_ >> left_out_) - 2 * (n_leaves_ >> j);
    // With 8 leaves and one level left out, level 2 starts at 8 - 4 = 4, right behind the four
    // hashes of level 1.
    return nodes_.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(n_leaves_ >> j));
}

std::span<const Hash32> MerkleTop::level(unsigned j) const { return const_cast<MerkleTop*>(this)->level(j); }

std::expected<MerklePath, MerkleError> MerkleTop::path(std::uint64_t index, std::span<const Hash32> block) const {
    if (index >= n_leaves_) return std::unexpected(MerkleError::index_out_of_range(index, n_leaves_));
    MerklePath out;
    out.reserve(height_);
    // The block's own levels, folded in place.
    std::vector<Hash32> hashes(block.begin(), block.end());
    // The leaf's place inside its block: with two levels left out, leaf 13 is entry 13 & 3 = 1 of
    // leaves 12 to 15.
    std::uint64_t at = index & ((std::uint64_t{1} << left_out_) - 1);
    for (std::size_t count = hashes.size(); count > 1; count /= 2) {
        // Taken before the fold, which overwrites the front of the same array with the parents.
        out.push_back(hashes[at ^ 1]);
        node_hashes({hashes.data(), count}, {hashes.data(), count / 2});
        at >>= 1;
    }
    for (unsigned j = left_out_; j < height_; ++j) out.push_back(level(j)[(index >> j) ^ 1]);
    return out;
}

bool verify_path(const Hash32& root, std::uint64_t n_leaves, std::uint64_t index, const Hash32& leaf,
                 std::span<const Hash32> path) {
    if (!std::has_single_bit(n_leaves) || index >= n_leaves) return false;
    // Fixes the number of folds at log2(n_leaves); with a single leaf the path is empty and the
    // leaf itself must equal the root.
    if (path.size() != static_cast<std::size_t>(std::countr_zero(n_leaves))) return false;
    // children holds the pair of the current level, current hash on the side the index says.
    std::array<Hash32, 2> children;
    Hash32 current = leaf;
    for (const Hash32& sibling : path) {
        children[index & 1] = current;
        children[(index & 1) ^ 1] = sibling;
        node_hashes(children, {&current, 1});
        index >>= 1;
    }
    return current == root;
}

}  // namespace vesk
