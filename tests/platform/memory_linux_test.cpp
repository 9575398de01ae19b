// What the memory check reads on Linux: the memory control groups holding the process, laid out
// here as their file systems are, and the address-space limit set on the process.
#ifdef __linux__

#include "platform/memory.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/child.hpp"
#include "support/process.hpp"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using test::in_child;
using test::TempDir;
using test::write_text;

// Folders laid out as the control group file systems are, with the files the allowance reads.
class CgroupTree {
public:
    // A group at `path` below the root; `stat` is the text of its memory.stat.
    void group(const std::string& path, const std::string& limit_file, const std::string& limit,
               const std::string& usage_file, std::uint64_t usage, const std::string& stat) {
        const fs::path folder = root_.path() / fs::path(path).relative_path();
        fs::create_directories(folder);
        write_text(folder / limit_file, limit + "\n");
        write_text(folder / usage_file, std::to_string(usage) + "\n");
        write_text(folder / "memory.stat", stat);
    }
    void v2(const std::string& path, const std::string& max, std::uint64_t current, std::uint64_t inactive_file,
            std::uint64_t active_file = 0) {
        group(path, "memory.max", max, "memory.current", current,
              "anon 1\nfile 2\nactive_file " + std::to_string(active_file) + "\ninactive_file " +
                  std::to_string(inactive_file) + "\nslab 4\n");
    }
    void v1(const std::string& path, std::uint64_t limit, std::uint64_t usage, std::uint64_t total_inactive_file,
            std::uint64_t total_active_file = 0) {
        group("memory" + path, "memory.limit_in_bytes", std::to_string(limit), "memory.usage_in_bytes", usage,
              "active_file 2\ninactive_file 1\ntotal_active_file " + std::to_string(total_active_file) +
                  "\ntotal_inactive_file " + std::to_string(total_inactive_file) + "\n");
    }
    std::optional<std::uint64_t> allowance(const std::string& membership) const {
        return cgroup_memory_allowance(root_.path(), membership);
    }
    const fs::path& root() const { return root_.path(); }

private:
    TempDir root_;
};

constexpr std::uint64_t MiB = 1 << 20;

TEST(CgroupMemory, Version2TakesTheTightestGroupOnTheWayUp) {
    CgroupTree tree;
    write_text(tree.root() / "cgroup.controllers", "cpu memory pids\n");
    tree.v2("/", "max", 900 * MiB, 0);
    tree.v2("/user.slice", "max", 800 * MiB, 0);
    // 300 MiB limit, 250 MiB charged of which 100 MiB is page cache that can be dropped.
    tree.v2("/user.slice/job", "314572800", 250 * MiB, 100 * MiB);
    tree.v2("/user.slice/job/step", "max", 10 * MiB, 0);
    EXPECT_EQ(tree.allowance("0::/user.slice/job/step\n"), 150 * MiB);
    // A parent's limit binds its children too.
    tree.v2("/user.slice", std::to_string(400 * MiB), 390 * MiB, 0);
    EXPECT_EQ(tree.allowance("0::/user.slice/job/step\n"), 10 * MiB);
    // Over the limit (usage above it) leaves nothing.
    tree.v2("/user.slice", std::to_string(400 * MiB), 500 * MiB, 0);
    EXPECT_EQ(tree.allowance("0::/user.slice/job\n"), 0u);
    // No limit anywhere.
    EXPECT_EQ(tree.allowance("0::/\n"), std::nullopt);
    // Page cache above the charge (the two are read one after the other) frees the whole limit.
    tree.v2("/user.slice", "max", 800 * MiB, 0);
    tree.v2("/user.slice/job", "314572800", 50 * MiB, 80 * MiB);
    EXPECT_EQ(tree.allowance("0::/user.slice/job\n"), 300 * MiB);
    // A group not to be seen here (another namespace's path): the root group alone counts.
    EXPECT_EQ(tree.allowance("0::/elsewhere/entirely\n"), std::nullopt);
    tree.v2("/", std::to_string(700 * MiB), 200 * MiB, 50 * MiB);
    EXPECT_EQ(tree.allowance("0::/elsewhere/entirely\n"), 550 * MiB);
}

TEST(CgroupMemory, Version1ReadsTheMemoryHierarchyBesideTheOthers) {
    CgroupTree tree;
    const std::uint64_t unlimited = 9223372036854771712ull;  // what version 1 shows without a limit
    tree.v1("/", unlimited, 5000 * MiB, 1000 * MiB);
    tree.v1("/process_api", unlimited, 400 * MiB, 0);
    tree.v1("/process_api/run", 300 * MiB, 120 * MiB, 20 * MiB);
    fs::create_directories(tree.root() / "cpu" / "process_api" / "run");
    write_text(tree.root() / "cpu" / "process_api" / "run" / "memory.limit_in_bytes", "1\n");  // not memory's
    const std::string membership = "9:name=systemd:/\n4:memory:/process_api/run\n1:cpu:/process_api/run\n0::/\n";
    EXPECT_EQ(tree.allowance(membership), 200 * MiB);

    // Without total_inactive_file the group's own inactive_file counts.
    write_text(tree.root() / "memory" / "process_api" / "run" / "memory.stat", "inactive_file " + std::to_string(70 * MiB));
    EXPECT_EQ(tree.allowance(membership), 250 * MiB);
    EXPECT_EQ(tree.allowance("4:memory:/\n"), unlimited - 4000 * MiB);
    EXPECT_EQ(tree.allowance("9:name=systemd:/\n1:cpu:/\n"), std::nullopt);
    EXPECT_EQ(tree.allowance(""), std::nullopt);
    EXPECT_EQ(tree.allowance("garbage\n::\n4:memory\n"), std::nullopt);
}

// Page cache is not counted as used where the kernel can reclaim it, whether on its inactive list
// or on its active one (where a file read more than once goes): version 2 by the group's own
// entries, version 1 by the totals over the groups below, or by its own entries where there are
// no totals. Cache above the charge (the figures are read one after the other) frees the whole
// limit and no more.
TEST(CgroupMemory, PageCacheActiveOrInactiveIsNotCountedAsUsed) {
    auto mib = [](std::uint64_t n) { return std::to_string(n * MiB); };
    struct Case {
        const char* what;
        bool v1;
        std::uint64_t usage;    // of a 100 MiB limit
        std::string stat;       // memory.stat
        std::uint64_t allowed;
    };
    const Case cases[] = {
        {"v2: active and inactive", false, 95 * MiB,
         "anon " + mib(10) + "\nfile " + mib(85) + "\nactive_file " + mib(80) + "\ninactive_file " + mib(5) + "\n",
         90 * MiB},
        {"v2: cache above the charge", false, 50 * MiB, "active_file " + mib(40) + "\ninactive_file " + mib(40) + "\n",
         100 * MiB},
        {"v1: the totals", true, 95 * MiB,
         "active_file " + mib(1) + "\ninactive_file " + mib(1) + "\ntotal_active_file " + mib(80) +
             "\ntotal_inactive_file " + mib(5) + "\n",
         90 * MiB},
        {"v1: its own entries where there are no totals", true, 95 * MiB,
         "active_file " + mib(80) + "\ninactive_file " + mib(5) + "\n", 90 * MiB},
        {"v1: cache above the charge", true, 50 * MiB,
         "total_active_file " + mib(40) + "\ntotal_inactive_file " + mib(40) + "\n", 100 * MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CgroupTree tree;
        if (c.v1) {
            tree.group("/memory/job", "memory.limit_in_bytes", mib(100), "memory.usage_in_bytes", c.usage, c.stat);
        } else {
            write_text(tree.root() / "cgroup.controllers", "memory\n");
            tree.group("/job", "memory.max", mib(100), "memory.current", c.usage, c.stat);
        }
        EXPECT_EQ(tree.allowance(c.v1 ? "4:memory:/job\n" : "0::/job\n"), c.allowed);
    }
}

// The walk from the process's group goes up to the top of the hierarchy: a limit set on any one
// group on the way binds, the mount's root group included (a container's own group, which it
// sees as the root, with the process in a group below it) and the top-most group under it.
TEST(CgroupMemory, ALimitOnAnyGroupUpToTheMountsRootBinds) {
    const std::uint64_t unlimited = 9223372036854771712ull;
    const std::vector<std::string> groups = {"/", "/machine.slice", "/machine.slice/job", "/machine.slice/job/step"};
    for (const bool v1 : {false, true}) {
        for (std::size_t limited = 0; limited < groups.size(); ++limited) {
            SCOPED_TRACE(std::string(v1 ? "v1, " : "v2, ") + "the limit on " + groups[limited]);
            CgroupTree tree;
            if (!v1) write_text(tree.root() / "cgroup.controllers", "memory\n");
            for (std::size_t i = 0; i < groups.size(); ++i) {
                const std::uint64_t limit = i == limited ? 400 * MiB : unlimited;
                if (v1)
                    tree.v1(groups[i], limit, 100 * MiB, 0);
                else
                    tree.v2(groups[i], i == limited ? std::to_string(limit) : "max", 100 * MiB, 0);
            }
            EXPECT_EQ(tree.allowance(v1 ? "4:memory:" + groups.back() + "\n" : "0::" + groups.back() + "\n"),
                      300 * MiB);
        }
    }
}

// A group path that climbs out of the mount is not followed, even where a folder of that name
// exists beside it: the mount's root group alone counts.
TEST(CgroupMemory, PathsDoNotClimbOutOfTheMount) {
    CgroupTree tree;
    const fs::path mount = tree.root() / "cgroup";
    tree.v2("/cgroup", std::to_string(700 * MiB), 200 * MiB, 0);
    write_text(mount / "cgroup.controllers", "memory\n");
    tree.v2("/outside", std::to_string(10 * MiB), 0, 0);
    EXPECT_EQ(cgroup_memory_allowance(mount, "0::/../outside\n"), 500 * MiB);
    EXPECT_EQ(cgroup_memory_allowance(mount, "0::/a/../../outside\n"), 500 * MiB);
}

// The memory check sees the address-space limit, the soft one that the system enforces: a child
// allowed 256 MiB of address space beyond what it maps already (a sanitizer build maps terabytes
// of shadow), under a hard limit left as it was, reports no more than that.
TEST(AvailableMemory, HonoursTheAddressSpaceLimit) {
    VESK_SKIP_WHERE_EMULATED("the program's address-space limit is not passed on to the system");
    const int status = in_child([] {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        if (!(statm >> pages)) return 2;
        const rlim_t headroom = rlim_t{256} << 20;
        const rlim_t cap = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
        rlimit limit{};
        if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_max < cap) return 3;
        limit.rlim_cur = cap;
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
        auto available = available_memory();
        return available && *available <= headroom ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vesk::platform

#endif  // __linux__
