#include "miner/batch_folder.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vesk::miner {
namespace {

// The proofs to mine go in as few groups as --interleave allows, their sizes differing by one at most.
TEST(BatchPlan, GroupSizesDifferByOneAtMost) {
    struct Case {
        std::size_t proofs;
        unsigned chains;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {10, 8, {5, 5}}, {10, 3, {3, 3, 2, 2}}, {10, 4, {4, 3, 3}}, {3, 1, {1, 1, 1}},
        {6, 16, {6}},    {16, 16, {16}},        {17, 16, {9, 8}},   {0, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.proofs) + " proofs " + std::to_string(c.chains) + " at a time");
        EXPECT_EQ(group_sizes(c.proofs, c.chains), c.sizes);
    }
}

}  // namespace
}  // namespace vesk::miner
