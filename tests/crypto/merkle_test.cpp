/*
 * Checks the Merkle tree that commits to labels, from single hashes up to opening paths. Leaves
 * are made by hashing deterministic labels with their index, the tree is built from them, and each
 * path is handed to verify_path with the root, leaf count and index. Roots and paths are also
 * rebuilt by hand from node_hash for small trees. The refusal tests keep the hashes matching where
 * they can, so that the checks of count, index and path length have to do the refusing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/merkle.hpp"
#include "crypto/tagged_hash.hpp"

namespace vesk {
namespace {

// Fills the label with i * 31 + 7 modulo 256 and puts i modulo 256 in byte 0: label 1 is 01
// followed by 26 in hex. Labels repeat after 256 indices, so in larger trees it is the index in
// leaf_hash that keeps the leaves apart.
Label label_for(std::uint64_t i) {
    Label l{};
    for (auto& b : l) b = static_cast<std::uint8_t>(i * 31 + 7);
    l[0] = static_cast<std::uint8_t>(i);
    return l;
}

HashArray leaf_array(std::uint64_t n) {
    HashArray leaves(n);
    for (std::uint64_t i = 0; i < n; ++i) leaves[i] = leaf_hash(i, label_for(i));
    return leaves;
}

TEST(MerkleHash, LeafAndNodeFollowTheTaggedHash) {
    // The third index has eight different bytes, so a wrong byte order would show; 0 and all ones
    // read the same either way.
    for (std::uint64_t index : {0ull, 1ull, 0x0102030405060708ull, ~0ull}) {
        Label data = label_for(index);
        auto idx = le64(index);
        EXPECT_EQ(leaf_hash(index, data), tagged_hash(TAG_MERKLE_LEAF, {ByteView(idx), ByteView(data)}));
    }
    // Data of other lengths, the empty string included.
    Bytes data(45, 0xab);
    auto idx = le64(3);
    EXPECT_EQ(leaf_hash(3, data), tagged_hash(TAG_MERKLE_LEAF, {ByteView(idx), ByteView(data)}));
    // Empty data still counts as a part: its length prefix of zero is hashed.
    EXPECT_EQ(leaf_hash(3, {}), tagged_hash(TAG_MERKLE_LEAF, {ByteView(idx), ByteView()}));

    Hash32 a = label_for(1), b = label_for(2);
    EXPECT_EQ(node_hash(a, b), tagged_hash(TAG_MERKLE_NODE, {ByteView(a), ByteView(b)}));
    // Children are ordered and leaves are bound to their position; without this, subtrees could be
    // swapped or a label moved under the same root.
    EXPECT_NE(node_hash(a, b), node_hash(b, a));
    EXPECT_NE(leaf_hash(0, a), leaf_hash(1, a));
}

TEST(MerkleTree, RefusesLeafCountsThatAreNoPowerOfTwo) {
    // Zero needs care: the common test n & (n - 1) == 0 holds for it as it does for a power of
    // two.
    for (std::uint64_t n : {0u, 3u, 6u, 12u}) {
        auto tree = MerkleTree::build(leaf_array(n));
        ASSERT_FALSE(tree.has_value()) << n;
        EXPECT_EQ(tree.error(), MerkleError::bad_leaf_count(n));
        EXPECT_EQ(tree.error().message(), "leaf count must be a non-zero power of two, got " + std::to_string(n));
        EXPECT_EQ(tree.error().debug(), "BadLeafCount(" + std::to_string(n) + ")");
    }
}

// With no level above the leaf nothing is folded: the root is the leaf hash itself, the path is
// empty and index 0 is the only one in range.
TEST(MerkleTree, OneLeafIsItsOwnRoot) {
    Hash32 leaf = leaf_hash(0, label_for(0));
    HashArray leaves(1);
    leaves[0] = leaf;
    auto tree = MerkleTree::build(std::move(leaves));
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->root(), leaf);
    EXPECT_EQ(tree->leaf_count(), 1u);
    auto path = tree->path(0);
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->empty());
    EXPECT_TRUE(verify_path(tree->root(), 1, 0, leaf, *path));
    EXPECT_EQ(tree->path(1).error(), MerkleError::index_out_of_range(1, 1));
}

TEST(MerkleTree, FourLeafShape) {
    auto tree = MerkleTree::build(leaf_array(4));
    ASSERT_TRUE(tree.has_value());
    std::vector<Hash32> l;
    for (std::uint64_t i = 0; i < 4; ++i) l.push_back(leaf_hash(i, label_for(i)));
    const Hash32 left = node_hash(l[0], l[1]);
    EXPECT_EQ(tree->root(), node_hash(left, node_hash(l[2], l[3])));
    auto path = tree->path(2);
    ASSERT_TRUE(path.has_value());
    // Paths run from the leaf upwards. For index 2, binary 10, the low bit 0 puts leaf 3 on the
    // right, and the next bit 1 puts the node over leaves 0 and 1 on the left.
    EXPECT_EQ(*path, (MerklePath{l[3], left}));
    EXPECT_TRUE(verify_path(tree->root(), 4, 2, l[2], *path));
}

// Builds a fresh eight-leaf tree before each test. If the build fails, the fatal assertion in
// SetUp keeps the test body from running, so the tests may use tree_ without looking.
class EightLeaves : public ::testing::Test {
protected:
    void SetUp() override {
        auto built = MerkleTree::build(leaf_array(8));
        ASSERT_TRUE(built.has_value());
        tree_.emplace(std::move(*built));
        root_ = tree_->root();
    }
    Hash32 leaf(std::uint64_t i) const { return leaf_hash(i, label_for(i)); }
    // Only for indices below 8, as it takes the value without checking for an error; tests of bad
    // indices call tree_->path directly.
    MerklePath path(std::uint64_t i) const { return tree_->path(i).value(); }

    std::optional<MerkleTree> tree_;
    Hash32 root_{};
};

TEST_F(EightLeaves, EveryPathVerifies) {
    for (std::uint64_t i = 0; i < 8; ++i) {
        MerklePath p = path(i);
        ASSERT_EQ(p.size(), 3u);
        // Flipping the low bit of an index gives its sibling, 4 for 5 and 5 for 4, and the sibling
        // leaf is the first entry.
        EXPECT_EQ(p[0], leaf(i ^ 1));
        EXPECT_TRUE(verify_path(root_, 8, i, leaf(i), p)) << i;
    }
}

TEST_F(EightLeaves, IndexPastTheEnd) {
    auto p = tree_->path(8);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), MerkleError::index_out_of_range(8, 8));
    EXPECT_EQ(p.error().message(), "index 8 out of range for 8 leaves");
    EXPECT_EQ(p.error().debug(), "IndexOutOfRange { index: 8, leaves: 8 }");
    EXPECT_FALSE(tree_->path(~0ull).has_value());
}

TEST_F(EightLeaves, VerifyRefusesWhatDoesNotFit) {
    // Leaf 5 is the base for most changes below; each changes one thing and leaves the rest valid,
    // so a refusal can be traced to that change.
    const MerklePath p5 = path(5);
    EXPECT_FALSE(verify_path(root_, 8, 4, leaf(5), p5)) << "another index";
    EXPECT_FALSE(verify_path(root_, 8, 3, leaf_hash(3, label_for(5)), path(3))) << "label at another position";
    MerklePath swapped = p5;
    std::swap(swapped[0], swapped[1]);
    EXPECT_FALSE(verify_path(root_, 8, 5, leaf(5), swapped)) << "swapped entries";
    Hash32 other_root = root_;
    other_root[31] ^= 1;
    EXPECT_FALSE(verify_path(other_root, 8, 5, leaf(5), p5)) << "another root";

    // Index 8 walks the same left/right turns as index 0, so only the range check refuses it.
    EXPECT_FALSE(verify_path(root_, 8, 8, leaf(0), path(0))) << "index = n_leaves";
}

// Each pair first shows that the hashes do match under a fitting leaf count, then passes the same
// hashes with a count they do not fit. Without the first assertion a refusal could be due to a
// wrong hash.
TEST_F(EightLeaves, VerifyRefusesShapesWhoseHashesWouldMatch) {
    const MerklePath p5 = path(5);
    // Too short: two entries lead to the level-2 ancestor of leaf 5; taken as the root of an
    // eight-leaf tree the hashes match, the length does not.
    const Hash32 ancestor = node_hash(node_hash(leaf(4), leaf(5)), node_hash(leaf(6), leaf(7)));
    MerklePath shorter(p5.begin(), p5.begin() + 2);
    // Index 5 is binary 101; its low two bits, 01, give the same turns as index 1 in a tree of
    // four.
    ASSERT_TRUE(verify_path(ancestor, 4, 1, leaf(5), shorter));
    EXPECT_FALSE(verify_path(ancestor, 8, 5, leaf(5), shorter));

    // Too long: one more entry above the root, with the root of the longer walk.
    MerklePath longer = p5;
    longer.push_back(leaf(0));
    const Hash32 above = node_hash(root_, leaf(0));
    // In a tree of sixteen, bit 3 of index 5 is 0, so the added entry is a right sibling, as in
    // the hash above.
    ASSERT_TRUE(verify_path(above, 16, 5, leaf(5), longer));
    EXPECT_FALSE(verify_path(above, 8, 5, leaf(5), longer));

    // Six leaves: one trailing zero bit, so a one-entry walk would match without the
    // power-of-two check.
    MerklePath one(p5.begin(), p5.begin() + 1);
    const Hash32 parent = node_hash(leaf(4), leaf(5));
    // One level up, 5 turns as 1 does: both are odd, so the sibling is on the left.
    ASSERT_TRUE(verify_path(parent, 2, 1, leaf(5), one));
    EXPECT_FALSE(verify_path(parent, 6, 5, leaf(5), one));

    // No leaves at all: an empty walk would end on the leaf itself.
    EXPECT_FALSE(verify_path(leaf(0), 0, 0, leaf(0), {}));
}

// 1024 leaves make ten levels, so each path has ten entries, and each leaf is opened against the
// one root.
TEST(MerkleTree, LargerTreeOpensEveryLeaf) {
    constexpr std::uint64_t n = 1024;
    auto tree = MerkleTree::build(leaf_array(n));
    ASSERT_TRUE(tree.has_value());
    for (std::uint64_t i = 0; i < n; ++i) {
        auto p = tree->path(i);
        ASSERT_TRUE(p.has_value());
        ASSERT_EQ(p->size(), 10u);
        ASSERT_TRUE(verify_path(tree->root(), n, i, leaf_hash(i, label_for(i)), *p)) << i;
    }
}

}  // namespace
}  // namespace vesk
