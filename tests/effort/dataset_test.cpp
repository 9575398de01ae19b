// The dataset keeps only the top of its Merkle tree: its root and every path must be those of
// the whole tree, whichever way the dataset was made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "crypto/merkle.hpp"
#include "effort/test_support.hpp"

namespace vesk {
namespace {

// The whole tree over the labels, from the reference leaf hash.
MerkleTree full_tree(const LabelArray& labels) {
    HashArray leaves(labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) leaves[i] = leaf_hash(i, labels[i]);
    return *MerkleTree::build(std::move(leaves));
}

// Indices worth opening: all of them in small datasets, else both ends of the first blocks,
// the middle, the end and a spread of others.
std::vector<std::uint64_t> indices_to_open(std::uint64_t n) {
    std::vector<std::uint64_t> out;
    if (n <= 256) {
        for (std::uint64_t i = 0; i < n; ++i) out.push_back(i);
        return out;
    }
    for (std::uint64_t i : {0, 1, 15, 16, 17, 31, 32}) out.push_back(i);
    for (std::uint64_t i : {n / 2 - 1, n / 2, n - 17, n - 16, n - 2, n - 1}) out.push_back(i);
    std::mt19937_64 rng(n);
    for (int k = 0; k < 64; ++k) out.push_back(rng() % n);
    return out;
}

TEST(Dataset, PathsAndRootEqualTheWholeTreesAtEverySize) {
    const Hash32 seed = derive_seed(test::small_key(1).public_key().to_bytes(), 17);
    // Below, at and above the 256-leaf blocks, the batches of 8 and 16 and the 64-entry rings.
    for (std::uint64_t n : {4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u, 1u << 14, 1u << 17}) {
        SCOPED_TRACE(n);
        const Dataset fused = fill_and_commit(seed, n, {});
        const Dataset later = commit_dataset(fill_labels(seed, n, {}));
        const MerkleTree whole = full_tree(fused.labels);
        ASSERT_TRUE(std::equal(fused.labels.data(), fused.labels.data() + n, later.labels.data()));
        EXPECT_EQ(fused.root(), whole.root());
        EXPECT_EQ(later.root(), whole.root());
        EXPECT_EQ(fused.tree.levels_left_out(), std::min(8u, path_length(n)));
        for (std::uint64_t i : indices_to_open(n)) {
            const LabelOpening o = open_label(fused, i);
            ASSERT_EQ(o.path, *whole.path(i)) << i;
            ASSERT_EQ(open_label(later, i).path, o.path) << i;
            EXPECT_EQ(o.label, fused.labels[i]);
        }
    }
}

TEST(Dataset, StoredLevelsTakeA128thOfTheLabels) {
    EXPECT_EQ(dataset_bytes(1u << 23), (1ull << 28) + (1ull << 21) - 32);  // 256 MiB + 2 MiB - 32
    EXPECT_EQ(dataset_bytes(256), 256 * 32 + 32);                           // the root only
    EXPECT_EQ(dataset_bytes(512), 512 * 32 + 3 * 32);
    EXPECT_EQ(dataset_bytes(16), 16 * 32 + 32);
    EXPECT_EQ(dataset_bytes(4), 4 * 32 + 32);
    for (unsigned d = 8; d < 40; ++d) EXPECT_LE(dataset_bytes(1ull << d) - (32ull << d), (32ull << d) / 128) << d;
}

TEST(Dataset, ProgressOfTheFusedLoopIsTheFillsOwn) {
    for (std::uint64_t n : {4u, 256u, 512u, 1u << 16}) {
        std::vector<std::uint64_t> fill, fused;
        fill_labels(Hash32{}, n, [&](std::uint64_t i) { fill.push_back(i); });
        fill_and_commit(Hash32{}, n, [&](std::uint64_t i) { fused.push_back(i); });
        EXPECT_EQ(fused, fill) << n;
    }
}

}  // namespace
}  // namespace vesk
