/*
 * Checks that a command which throws on a failed allocation comes back as an ordinary error with a
 * readable report, while results the command returns itself pass through.
 */
#include "miner/run.hpp"

#include <gtest/gtest.h>

#include <new>

#include "miner/report.hpp"
#include "platform/memory.hpp"

namespace vesk::miner {
namespace {

TEST(RunCommand, AllocationFailuresBecomeErrorReports) {
    // 1u << 30 is the 1073741824 in the message. The return type is spelled out because a body
    // that only throws would deduce void.
    auto large = report_allocation_failures([]() -> Outcome { throw platform::AllocationFailure(1u << 30); });
    ASSERT_FALSE(large.has_value());
    EXPECT_EQ(render_report(large.error()), "Error: cannot allocate 1073741824 bytes of memory for the dataset\n");

    auto other = report_allocation_failures([]() -> Outcome { throw std::bad_alloc(); });
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(render_report(other.error()), "Error: out of memory\n");

    auto passed = report_allocation_failures([]() -> Outcome { return std::unexpected(Error("x")); });
    EXPECT_EQ(passed.error().message, "x");
    EXPECT_TRUE(report_allocation_failures([]() -> Outcome { return {}; }).has_value());
}

}  // namespace
}  // namespace vesk::miner
