#include "miner/memory_budget.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::miner {
namespace {

// What a proof needs in all is its two blocks and the margin for the rest of the process; the
// refusal names that sum, and the memory available only when it is known and falls short (a
// block the system refused although enough seemed free is reported without a false figure).
TEST(MemoryBudget, RefusalsNameWhatTheProofNeedsInAll) {
    constexpr std::uint64_t DEFAULT_BLOCKS = 268435456 + 2097120;  // 2^23 labels, tree levels 8 and up
    EXPECT_EQ(proof_memory_bytes(std::uint64_t{1} << 23), DEFAULT_BLOCKS + (std::uint64_t{16} << 20));
    EXPECT_EQ(proof_memory_bytes(std::uint64_t{1} << 62), UINT64_MAX);

    const std::string refusal = "Error: cannot allocate 300 bytes of memory for the dataset and its Merkle tree\n";
    EXPECT_EQ(render_report(memory_refusal(300, 299)),
              refusal + "\nCaused by:\n    only 299 bytes of memory are available\n");
    EXPECT_EQ(render_report(memory_refusal(300, 300)), refusal);
    EXPECT_EQ(render_report(memory_refusal(300, std::nullopt)), refusal);
}

// Datasets side by side: the margin is counted once, whatever their number, and never left out.
TEST(MemoryBudget, DatasetsSideBySideFitWithTheMarginCountedOnce) {
    constexpr std::uint64_t LABELS = std::uint64_t{1} << 21;  // 64 MiB of labels
    const std::uint64_t one = proof_memory_bytes(LABELS);
    const std::uint64_t dataset = one - PROOF_MEMORY_MARGIN;
    EXPECT_EQ(proof_memory_bytes(LABELS, 3), 3 * dataset + PROOF_MEMORY_MARGIN);
    EXPECT_EQ(proof_memory_bytes(LABELS << 40, 16), UINT64_MAX);
    struct Case {
        std::optional<std::uint64_t> available;
        unsigned wanted;
        unsigned fit;
    };
    const Case cases[] = {
        {std::nullopt, 8, 8},
        {0, 8, 1},
        {one - 1, 8, 1},
        {PROOF_MEMORY_MARGIN + 2 * dataset - 1, 8, 1},
        {PROOF_MEMORY_MARGIN + 2 * dataset, 8, 2},
        {PROOF_MEMORY_MARGIN + 8 * dataset, 8, 8},
        {PROOF_MEMORY_MARGIN + 9 * dataset, 8, 8},
        {UINT64_MAX, 16, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.available ? std::to_string(*c.available) : "unknown");
        EXPECT_EQ(datasets_that_fit(LABELS, c.wanted, c.available), c.fit);
    }
}

}  // namespace
}  // namespace vesk::miner
