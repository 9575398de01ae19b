// Large blocks on every system: usable from end to end, and refused, with the size asked for,
// where no system could commit them.
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vesk::platform {
namespace {

TEST(LargeArray, AvailableMemoryIsKnownAndImpossibleBlocksAreRefused) {
    auto available = available_memory();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, std::uint64_t{64} << 20);
    // Far more than any machine can commit: refused with the size asked for.
    const std::size_t huge = std::size_t{1} << 46;
    EXPECT_THROW(
        {
            try {
                free_large(allocate_large(huge), huge);
            } catch (const AllocationFailure& failure) {
                EXPECT_EQ(failure.bytes(), huge);
                throw;
            }
        },
        AllocationFailure);
}

TEST(LargeArray, BlocksAreUsableEndToEnd) {
    EXPECT_EQ(allocate_large(0), nullptr);
    for (std::size_t bytes : {std::size_t{2}, std::size_t{5000}, (std::size_t{3} << 20) + 1, std::size_t{1} << 30}) {
        auto* p = static_cast<std::uint8_t*>(allocate_large(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
        p[0] = 1;
        p[bytes - 1] = 2;
        EXPECT_EQ(p[0] + p[bytes - 1], 3);
        free_large(p, bytes);
    }
    LargeArray<std::uint64_t> a(1 << 20);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = i;
    LargeArray<std::uint64_t> b = std::move(a);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b[(1 << 20) - 1], (1u << 20) - 1);
}

}  // namespace
}  // namespace vesk::platform
