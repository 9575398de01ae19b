// The ways a write can put its new file in place, each forced in turn where a test can force it,
// for the scenarios that must hold in every one: as the system and file system offer (Linux: one
// exchange of two names; Windows: two moves, the old file aside first); on Linux also as on a file
// system without an exchange or a move that refuses to replace (two moves, hard links standing in
// for the latter), and without hard links either (the file there rewritten in place).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "support/process.hpp"

#ifdef __linux__
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>

#include <cerrno>

#include "support/child.hpp"
#include "support/syscall_filter.hpp"
#endif

namespace vesk::test {

#ifdef __linux__
// Makes renameat2 fail with EINVAL in this process from now on, as it does on a file system
// without a rename that refuses to replace; with `links`, hard links fail with EPERM too, as on
// a file system without them. False where no system call filter can be installed.
inline bool refuse_exclusive_rename(bool links) {
#ifdef __NR_link  // where the system has both link calls (x86-64, the filter's architecture)
    const bool installed = links ? fail_system_calls({{__NR_renameat2, EINVAL}, {__NR_link, EPERM}, {__NR_linkat, EPERM}})
                                 : fail_system_calls({{__NR_renameat2, EINVAL}});
#else
    const bool installed = false;
#endif
    if (!installed) return false;
    // Without the filter these would fail for the missing file instead.
    const bool renames = ::renameat2(AT_FDCWD, "/nonexistent", AT_FDCWD, "/nonexistent-too", RENAME_NOREPLACE) != 0 &&
                         errno == EINVAL;
    return renames && (!links || (::link("/nonexistent", "/nonexistent-too") != 0 && errno == EPERM));
}
#endif

// Expects `scenario(folder)` to return 0 in a fresh folder in each way this system can be made
// to replace files, the one in place only with `also_in_place`. Skips the test, once the way the
// system offers has passed, where the others cannot be forced here.
template <class Scenario>
void expect_in_each_way_of_replacing(Scenario scenario, bool also_in_place = false) {
    {
        TempDir dir;
        EXPECT_EQ(scenario(dir.path()), 0) << "as the system offers";
    }
#ifdef __linux__
    constexpr int NO_FILTER = 77;
    TempDir dir;
    const int status = in_child([&] { return refuse_exclusive_rename(false) ? scenario(dir.path()) : NO_FILTER; });
    if (status == NO_FILTER) GTEST_SKIP() << no_filter_reason();
    EXPECT_EQ(status, 0) << "in two moves";
    if (!also_in_place) return;
    TempDir bare;
    EXPECT_EQ(in_child([&] { return refuse_exclusive_rename(true) ? scenario(bare.path()) : NO_FILTER; }), 0)
        << "in place";
#else
    (void)also_in_place;
#endif
}

}  // namespace vesk::test
