// Binary Merkle tree over leaf hashes of (index, label): build, root, paths and path checks.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"

namespace vesk {

// Sibling hashes of one leaf, leaf level first; log2(n) entries.
using MerklePath = std::vector<Hash32>;
// One level of the tree; level 0 is the array of leaf hashes handed to build().
using HashArray = std::vector<Hash32>;

struct MerkleError {
    enum class Kind { BadLeafCount, IndexOutOfRange };
    Kind kind;
    std::uint64_t index = 0;   // IndexOutOfRange: the index asked for
    std::uint64_t leaves = 0;  // BadLeafCount: the rejected count; IndexOutOfRange: the leaf count

    static MerkleError bad_leaf_count(std::uint64_t count) { return {Kind::BadLeafCount, 0, count}; }
    static MerkleError index_out_of_range(std::uint64_t index, std::uint64_t leaves) {
        return {Kind::IndexOutOfRange, index, leaves};
    }
    // "leaf count must be a non-zero power of two, got N" / "index I out of range for N leaves"
    std::string message() const;
    // "BadLeafCount(N)" / "IndexOutOfRange { index: I, leaves: N }"
    std::string debug() const;
    bool operator==(const MerkleError&) const = default;
};

// tagged_hash("VESK/v2/merkle/leaf", [LE64(index), data]).
Hash32 leaf_hash(std::uint64_t index, ByteView data);
// tagged_hash("VESK/v2/merkle/node", [left, right]).
Hash32 node_hash(const Hash32& left, const Hash32& right);

class MerkleTree {
public:
    // Takes the leaf hashes over as level 0 (no copy) and hashes every level above it.
    static std::expected<MerkleTree, MerkleError> build(HashArray leaves);

    const Hash32& root() const { return levels_.back()[0]; }
    std::uint64_t leaf_count() const { return levels_.front().size(); }
    std::expected<MerklePath, MerkleError> path(std::uint64_t index) const;

private:
    explicit MerkleTree(std::vector<HashArray> levels) : levels_(std::move(levels)) {}
    std::vector<HashArray> levels_;
};

// The levels of a Merkle tree from level `levels_left_out` up to the root, the lower levels left
// out to save memory (level j holds n_leaves / 2^j hashes). The caller hands in the storage and
// keeps it alive; whoever keeps the leaves' data fills the levels and, for a path, recomputes the
// leaf hashes of the aligned block of 2^levels_left_out leaves around a leaf.
class MerkleTop {
public:
    MerkleTop() = default;
    // The levels laid over `storage`, stored_count(n_leaves, levels_left_out) hashes, as they are
    // (uninitialised until filled); n_leaves a power of two, levels_left_out <= log2(n_leaves).
    MerkleTop(std::uint64_t n_leaves, unsigned levels_left_out, std::span<Hash32> storage);

    std::uint64_t leaf_count() const { return n_leaves_; }
    // The number of levels below the stored ones, so also the lowest stored level.
    unsigned levels_left_out() const { return left_out_; }
    unsigned height() const { return height_; }
    // Level j, levels_left_out() <= j <= height(): n_leaves / 2^j hashes.
    std::span<Hash32> level(unsigned j);
    std::span<const Hash32> level(unsigned j) const;
    const Hash32& root() const { return level(height_)[0]; }
    // Hashes stored, all levels together: 2 * n_leaves / 2^levels_left_out - 1.
    static std::uint64_t stored_count(std::uint64_t n_leaves, unsigned levels_left_out);

    // The path of leaf `index`, as MerkleTree::path gives it: its first levels_left_out()
    // entries come from `block`, the leaf hashes of leaves (index rounded down to a multiple of
    // 2^levels_left_out) onwards, 2^levels_left_out of them; the others are read from the levels.
    std::expected<MerklePath, MerkleError> path(std::uint64_t index, std::span<const Hash32> block) const;

private:
    std::uint64_t n_leaves_ = 0;
    unsigned left_out_ = 0;
    unsigned height_ = 0;
    std::span<Hash32> nodes_;  // level left_out_, then left_out_ + 1, ..., the root, back to back
};

// True when `leaf` at `index` leads through `path` to `root` in a tree of n_leaves leaves.
// Any malformed input (bad leaf count, index out of range, wrong path length) gives false.
bool verify_path(const Hash32& root, std::uint64_t n_leaves, std::uint64_t index, const Hash32& leaf,
                 std::span<const Hash32> path);

}  // namespace vesk
