// Binary Merkle tree over leaf hashes of (index, label): build, root, paths and path checks.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "platform/memory.hpp"

namespace vesk {

// Sibling hashes of one leaf, leaf level first; log2(n) entries.
using MerklePath = std::vector<Hash32>;
// One level of the tree; level 0 is the array of leaf hashes handed to build().
using HashArray = platform::LargeArray<Hash32>;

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

// The levels of a Merkle tree from level `low` up to the root, the lower levels left out to save
// memory (level j holds n_leaves / 2^j hashes). Whoever keeps the leaves' data fills the levels
// and, for a path, recomputes the leaf hashes of the aligned block of 2^low leaves around a leaf.
class MerkleTop {
public:
    MerkleTop() = default;
    // Room for levels low .. log2(n_leaves), uninitialised; n_leaves a power of two, low <= log2.
    MerkleTop(std::uint64_t n_leaves, unsigned low);

    std::uint64_t leaf_count() const { return n_leaves_; }
    unsigned low() const { return low_; }
    unsigned height() const { return height_; }
    // Level j, low <= j <= height(): n_leaves / 2^j hashes.
    std::span<Hash32> level(unsigned j);
    std::span<const Hash32> level(unsigned j) const;
    const Hash32& root() const { return level(height_)[0]; }
    // Hashes stored, all levels together: 2 * n_leaves / 2^low - 1.
    static std::uint64_t stored_count(std::uint64_t n_leaves, unsigned low);

    // The path of leaf `index`, as MerkleTree::path gives it: its first low() entries come from
    // `block`, the leaf hashes of leaves (index rounded down to a multiple of 2^low) onwards,
    // 2^low of them; the others are read from the stored levels.
    std::expected<MerklePath, MerkleError> path(std::uint64_t index, std::span<const Hash32> block) const;

private:
    std::uint64_t n_leaves_ = 0;
    unsigned low_ = 0;
    unsigned height_ = 0;
    HashArray nodes_;  // level low, then low + 1, ..., the root, back to back
};

// True when `leaf` at `index` leads through `path` to `root` in a tree of n_leaves leaves.
// Any malformed input (bad leaf count, index out of range, wrong path length) gives false.
bool verify_path(const Hash32& root, std::uint64_t n_leaves, std::uint64_t index, const Hash32& leaf,
                 std::span<const Hash32> path);

}  // namespace vesk
