// Datasets made side by side, one chain a lane, against the single-chain path: every chain's
// labels, root, openings and progress, on every lane kernel this CPU runs, at chain counts below,
// at and above its lane width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "effort/test_support.hpp"
#include "support/process.hpp"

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

TEST(SideBySide, ProgressIsTheSingleChainsOwn) {
    for (std::uint64_t n : {4u, 256u, 512u, 1u << 12}) {
        std::vector<std::uint64_t> single, lanes;
        fill_and_commit(Hash32{}, n, [&](std::uint64_t i) { single.push_back(i); });
        fill_and_commit_side_by_side(seeds_of(3, 0), n, [&](std::uint64_t i) { lanes.push_back(i); },
                                     side_by_side_kernel());
        EXPECT_EQ(lanes, single) << n;
    }
}


// Requests that every caller rules out stop with the engine's fixed messages, before any work.
TEST(SideBySide, RequestsNoCallerMakesStop) {
    GTEST_FLAG_SET(death_test_style, test::emulator() ? "fast" : "threadsafe");
    const LaneKernel& kernel = side_by_side_kernel();
    EXPECT_DEATH(fill_and_commit_side_by_side(seeds_of(2, 0), 6, {}, kernel), "validated power of two");
    EXPECT_DEATH(fill_and_commit_side_by_side({}, 8, {}, kernel), "chain count in range");
    EXPECT_DEATH(fill_and_commit_side_by_side(seeds_of(MAX_SIDE_BY_SIDE + 1, 0), 8, {}, kernel),
                 "chain count in range");
    std::vector<Dataset> other_size;
    other_size.push_back(detail::reserve_dataset(16));
    EXPECT_DEATH(fill_and_commit_side_by_side(seeds_of(2, 0), 8, {}, kernel, std::move(other_size)),
                 "reused dataset of the same size");
}

}  // namespace
}  // namespace vesk
