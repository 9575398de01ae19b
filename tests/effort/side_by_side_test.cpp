// Datasets and proofs made side by side, one chain a lane, against the single-chain path: every
// chain's labels, root, openings and progress, on every lane kernel this CPU runs, at chain
// counts below, at and above its lane width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/merkle.hpp"
#include "effort/test_support.hpp"
#include "effort/tree_fold.hpp"

namespace vesk {
namespace {

using test::small_key;

// Below, at and above 8 and 16 lanes, and the whole range of a kernel's single batch.
const std::vector<std::size_t> CHAIN_COUNTS = {1, 2, 3, 7, 8, 9, 10, 15, 16};

std::vector<Hash32> seeds_of(std::size_t count, std::uint64_t epoch) {
    std::vector<Hash32> seeds;
    for (std::size_t c = 0; c < count; ++c)
        seeds.push_back(derive_seed(small_key(static_cast<std::uint8_t>(c + 1)).public_key().to_bytes(), epoch));
    return seeds;
}

TEST(SideBySide, EveryChainEqualsItsSingleChainDataset) {
    for (const LaneKernel& kernel : lane_kernels()) {
        for (std::uint64_t n : {4u, 64u, 1024u}) {
            for (std::size_t count : CHAIN_COUNTS) {
                SCOPED_TRACE(std::string(kernel.name()) + " n " + std::to_string(n) + " chains " + std::to_string(count));
                const std::vector<Hash32> seeds = seeds_of(count, n);
                const std::vector<Dataset> lanes = fill_and_commit_side_by_side(seeds, n, {}, kernel);
                ASSERT_EQ(lanes.size(), count);
                for (std::size_t c = 0; c < count; ++c) {
                    const Dataset single = fill_and_commit(seeds[c], n, {});
                    ASSERT_TRUE(std::equal(single.labels.data(), single.labels.data() + n, lanes[c].labels.data()))
                        << "chain " << c;
                    ASSERT_EQ(lanes[c].root(), single.root()) << "chain " << c;
                    for (std::uint64_t i : {std::uint64_t{0}, n / 2 + 1, n - 1})
                        ASSERT_EQ(open_challenge(lanes[c], i), open_challenge(single, i)) << "chain " << c << " at " << i;
                }
            }
        }
    }
}

// Long enough for the prefix and divisor rings to wrap many times and the tree's rings to fill.
TEST(SideBySide, LongChainsOnTheDefaultKernel) {
    constexpr std::uint64_t n = 1u << 14;
    for (std::size_t count : {5u, 10u, 16u}) {
        const std::vector<Hash32> seeds = seeds_of(count, 3);
        const std::vector<Dataset> lanes = fill_and_commit_side_by_side(seeds, n, {}, side_by_side_kernel());
        for (std::size_t c = 0; c < count; ++c) {
            const Dataset single = fill_and_commit(seeds[c], n, {});
            ASSERT_TRUE(std::equal(single.labels.data(), single.labels.data() + n, lanes[c].labels.data())) << c;
            ASSERT_EQ(lanes[c].root(), single.root()) << c;
        }
    }
}

// Leaves given to the tree fold from outside, as the packed label steps give them, and nodes
// folded only when a leaf finds no room: the root is the committed dataset's.
TEST(SideBySide, TreeFoldOverGivenLeavesEqualsTheCommitment) {
    for (std::uint64_t n : {4u, 256u, 1u << 12}) {
        SCOPED_TRACE(n);
        const Hash32 seed = seeds_of(1, n).front();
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

TEST(SideBySide, ProgressIsTheSingleChainsOwn) {
    for (std::uint64_t n : {4u, 256u, 512u, 1u << 12}) {
        std::vector<std::uint64_t> single, lanes;
        fill_and_commit(Hash32{}, n, [&](std::uint64_t i) { single.push_back(i); });
        fill_and_commit_side_by_side(seeds_of(3, 0), n, [&](std::uint64_t i) { lanes.push_back(i); },
                                     side_by_side_kernel());
        EXPECT_EQ(lanes, single) << n;
    }
}

TEST(SideBySide, ProofsEqualProveForEachKey) {
    const EffortParams params{256, 5};
    for (const LaneKernel* kernel : {static_cast<const LaneKernel*>(nullptr), &lane_kernels().back()}) {
        for (std::size_t count : {1u, 3u, 9u}) {
            SCOPED_TRACE(std::string(kernel ? kernel->name() : "default") + " " + std::to_string(count));
            std::vector<SecretKey> keys;
            for (std::size_t c = 0; c < count; ++c) keys.push_back(small_key(static_cast<std::uint8_t>(40 + c)));
            auto made = prove_side_by_side(keys, 77, params, {}, kernel);
            ASSERT_TRUE(made.has_value());
            ASSERT_EQ(made->size(), count);
            for (std::size_t c = 0; c < count; ++c) {
                const ProveResult one = test::must_prove(keys[c], 77, params);
                EXPECT_EQ((*made)[c].proof.to_bytes(), one.proof.to_bytes()) << c;
                EXPECT_TRUE(verify((*made)[c].proof).has_value()) << c;
            }
        }
    }
}

// The datasets of one group filled again by the next, however many it has: the proofs are those
// of fresh memory, and memory is reserved only for the datasets beyond the earlier group's (two
// arrays each: the labels and the stored tree levels).
TEST(SideBySide, DatasetsOfAnEarlierGroupAreFilledAgain) {
    const EffortParams params{256, 5};
    for (const LaneKernel* kernel : {static_cast<const LaneKernel*>(nullptr), &lane_kernels().front(),
                                     &lane_kernels().back()}) {
        SCOPED_TRACE(kernel ? kernel->name() : "default");
        std::vector<Dataset> spare;
        std::uint8_t next_key = 60;
        for (std::size_t count : {3u, 1u, 2u, 9u, 3u}) {
            SCOPED_TRACE(count);
            std::vector<SecretKey> keys;
            for (std::size_t c = 0; c < count; ++c) keys.push_back(small_key(next_key++));
            const std::size_t fresh = count - std::min(count, spare.size());
            const std::uint64_t reserved = platform::large_arrays_reserved();
            // A single key takes the single-chain loop unless a kernel is named.
            auto made = prove_side_by_side(keys, 78, params, {}, kernel, std::move(spare));
            ASSERT_TRUE(made.has_value());
            EXPECT_EQ(platform::large_arrays_reserved() - reserved, 2 * fresh);
            spare.clear();
            for (std::size_t c = 0; c < count; ++c) {
                EXPECT_EQ((*made)[c].proof.to_bytes(), test::must_prove(keys[c], 78, params).proof.to_bytes()) << c;
                spare.push_back(std::move((*made)[c].dataset));
            }
        }
    }
}

TEST(SideBySide, BadParametersFailBeforeAnyWork) {
    const std::vector<SecretKey> keys = {small_key(1), small_key(2)};
    bool called = false;
    const Progress progress = [&](std::uint64_t) { called = true; };
    auto bad_count = prove_side_by_side(keys, 0, {6, 1}, progress);
    ASSERT_FALSE(bad_count.has_value());
    EXPECT_EQ(bad_count.error().message(), "invalid parameters: n_labels must be a power of two >= 4");
    auto bad_challenges = prove_side_by_side(keys, 0, {8, 0}, progress);
    ASSERT_FALSE(bad_challenges.has_value());
    EXPECT_EQ(bad_challenges.error().message(), "invalid parameters: challenges must be >= 1");
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vesk
