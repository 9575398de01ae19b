// The tests know whether they run under the build's emulator exactly when they do: a native run
// that believed itself emulated would skip, quietly, every test that cannot run under qemu, and
// an emulated one that did not know would fail them for qemu's sake.
#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vesk::test {
namespace {

TEST(Emulation, IsSeenExactlyWhereTheTestsAreEmulated) {
    EXPECT_EQ(emulator() != nullptr, VESK_EMULATED == 1) << (emulator() ? emulator() : "(not emulated)");
}

}  // namespace
}  // namespace vesk::test
