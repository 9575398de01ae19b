// The tree folded beside the label loop: stopped after any slice of work, or given its leaves
// from outside, it finishes the tree the committed dataset has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "crypto/merkle.hpp"
#include "effort/test_support.hpp"
#include "effort/tree_fold.hpp"

namespace vesk {
namespace {

// The fold's slices of work stopped after every count of them, so that finish() also meets a
// node batch half made (on 8 lanes) at a ring level and at a stored one (2^12 leaves have 16
// hashes at level 8, the lowest stored), and completes the same tree.
TEST(TreeFold, StoppedAfterAnySliceFinishesTheSameTree) {
    constexpr std::uint64_t n = 1u << 12;
    const Dataset whole = fill_and_commit(Hash32{}, n, {});
    bool all_made = false;
    for (int slices = 0; !all_made; ++slices) {
        Dataset partial = detail::reserve_dataset(n);
        std::copy(whole.labels.data(), whole.labels.data() + n, partial.labels.data());
        detail::TreeFold fold(partial.labels.data(), partial.tree);
        int made = 0;
        while (made < slices && fold.work(n)) ++made;
        all_made = made < slices;
        fold.finish();
        ASSERT_EQ(partial.root(), whole.root()) << slices;
        const auto stored = partial.tree.level(partial.tree.levels_left_out());
        ASSERT_TRUE(std::equal(stored.begin(), stored.end(), whole.tree.level(whole.tree.levels_left_out()).begin()))
            << slices;
        ASSERT_EQ(partial.tree.level(partial.tree.levels_left_out() + 1)[0],
                  whole.tree.level(whole.tree.levels_left_out() + 1)[0])
            << slices;
    }
}

// Leaves given to the tree fold from outside, as the packed label steps give them, and nodes
// folded only when a leaf finds no room: the root is the committed dataset's.
TEST(TreeFold, OverGivenLeavesEqualsTheCommitment) {
    for (std::uint64_t n : {4u, 256u, 1u << 12}) {
        SCOPED_TRACE(n);
        const Hash32 seed = derive_seed(test::small_key(1).public_key().to_bytes(), n);
        const Dataset single = fill_and_commit(seed, n, {});
        Dataset given = detail::reserve_dataset(n);
        std::copy(single.labels.data(), single.labels.data() + n, given.labels.data());
        detail::TreeFold fold(given.labels.data(), given.tree);
        for (std::uint64_t i = 0; i + 1 < n; ++i) {
            *fold.leaf_slot() = leaf_hash(i, given.labels.data()[i]);
            fold.leaf_made();
        }
        fold.finish();
        EXPECT_EQ(given.root(), single.root());
    }
}

}  // namespace
}  // namespace vesk
