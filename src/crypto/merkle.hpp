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

// True when `leaf` at `index` leads through `path` to `root` in a tree of n_leaves leaves.
// Any malformed input (bad leaf count, index out of range, wrong path length) gives false.
bool verify_path(const Hash32& root, std::uint64_t n_leaves, std::uint64_t index, const Hash32& leaf,
                 std::span<const Hash32> path);

}  // namespace vesk
