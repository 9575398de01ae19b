// The engine's stop for broken invariants: the process ends with the fixed message.
#include <gtest/gtest.h>

#include "effort/test_support.hpp"
#include "support/process.hpp"

namespace vesk {
namespace {

TEST(InternalFaults, StopWithFixedMessages) {
    // Under emulation the child is forked alone: a re-run of the test program would have to go
    // through the emulator, which the death test's exec knows nothing of.
    GTEST_FLAG_SET(death_test_style, test::emulator() ? "fast" : "threadsafe");
    EXPECT_DEATH(commit_dataset(LabelArray(6)), "validated power of two");
    const Dataset dataset = commit_dataset(fill_labels(Hash32{}, 8, {}));
    EXPECT_DEATH(open_label(dataset, 8), "index in range");
}

}  // namespace
}  // namespace vesk
