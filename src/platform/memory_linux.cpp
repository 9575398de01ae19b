// Large blocks on Linux (mmap, huge pages, backed at once) and the memory available: /proc and
// the memory control groups.
#include "platform/memory.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace vesk::platform {

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

std::size_t mapped_length(std::size_t bytes) {
    auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Memory that can be had now (MemAvailable plus SwapFree), or UINT64_MAX when unknown.
std::uint64_t system_memory_available() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return UINT64_MAX;
    char line[256];
    unsigned long long available_kib = 0, swap_kib = 0, value = 0;
    bool seen = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
            available_kib = value;
            seen = true;
        } else if (std::sscanf(line, "SwapFree: %llu kB", &value) == 1) {
            swap_kib = value;
        }
    }
    std::fclose(f);
    if (!seen || available_kib + swap_kib > UINT64_MAX / 1024) return UINT64_MAX;
    return (available_kib + swap_kib) * 1024;
}

// The first line of a small file, without its line feed; nothing when it cannot be read.
std::optional<std::string> first_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

std::optional<std::uint64_t> number_in(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> number_file(const std::filesystem::path& path) {
    auto line = first_line(path);
    return line ? number_in(*line) : std::nullopt;
}

// The value of the line "`key` N" of a memory.stat file.
std::optional<std::uint64_t> stat_entry(const std::filesystem::path& path, std::string_view key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ' ')
            return number_in(std::string_view(line).substr(key.size() + 1));
    return std::nullopt;
}

// File names of the two control group versions.
struct CgroupFiles {
    const char* limit;
    const char* usage;
    // The memory.stat entries of file-backed page cache, which the kernel drops when memory runs
    // short: pages on its active list and on its inactive one. Of each, the first present counts.
    std::initializer_list<const char*> active;
    std::initializer_list<const char*> inactive;
};
constexpr CgroupFiles V2_FILES{"memory.max", "memory.current", {"active_file"}, {"inactive_file"}};
// Version 1 counts the usage of the groups below too; so do the totals.
constexpr CgroupFiles V1_FILES{"memory.limit_in_bytes", "memory.usage_in_bytes",
                               {"total_active_file", "active_file"}, {"total_inactive_file", "inactive_file"}};

// The first of `keys` that the memory.stat file at `stat` holds; 0 when none is there.
std::uint64_t first_stat_entry(const std::filesystem::path& stat, std::initializer_list<const char*> keys) {
    for (const char* key : keys)
        if (auto value = stat_entry(stat, key)) return *value;
    return 0;
}

// What one group still allows: its limit less its usage without the page cache that can be
// reclaimed. The figures are read one after the other, so the cache may exceed the usage.
std::optional<std::uint64_t> group_allowance(const std::filesystem::path& group, const CgroupFiles& files) {
    auto limit = number_file(group / files.limit);  // "max" (no limit) is no number
    if (!limit) return std::nullopt;
    std::uint64_t used = number_file(group / files.usage).value_or(0);
    for (auto keys : {files.active, files.inactive})
        used -= std::min(used, first_stat_entry(group / "memory.stat", keys));
    return *limit - std::min(*limit, used);
}

// The smallest allowance of the group at `relative` inside the hierarchy mounted at `mount` and
// of every group above it. Where that group is not to be seen under the mount (a container
// shows its own group as the root), the mount's root group alone is read.
std::optional<std::uint64_t> hierarchy_allowance(const std::filesystem::path& mount, std::string_view relative,
                                                 const CgroupFiles& files) {
    const std::filesystem::path inside = std::filesystem::path(relative).relative_path();
    std::filesystem::path group = inside.empty() ? mount : mount / inside;
    std::error_code ec;
    const bool escapes = std::find(inside.begin(), inside.end(), "..") != inside.end();
    if (escapes || !std::filesystem::is_directory(group, ec)) group = mount;
    std::optional<std::uint64_t> smallest;
    for (;;) {
        if (auto allowed = group_allowance(group, files)) smallest = std::min(smallest.value_or(UINT64_MAX), *allowed);
        if (group == mount || group.parent_path() == group) break;
        group = group.parent_path();
    }
    return smallest;
}

// What the address-space limit (RLIMIT_AS) leaves of the process's address space.
std::optional<std::uint64_t> address_space_allowance() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    auto pages = first_line("/proc/self/statm");
    std::uint64_t in_use = 0;
    if (pages)
        if (auto n = number_in(*pages)) in_use = *n * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return limit.rlim_cur - std::min<std::uint64_t>(limit.rlim_cur, in_use);
}

// The least of what the system, the process's control groups and its address-space limit
// allow; UINT64_MAX when none of them tells.
std::uint64_t available_memory_or_max() {
    std::uint64_t available = system_memory_available();
    std::ifstream membership_file("/proc/self/cgroup");
    std::string membership((std::istreambuf_iterator<char>(membership_file)), std::istreambuf_iterator<char>());
    if (auto allowed = cgroup_memory_allowance("/sys/fs/cgroup", membership)) available = std::min(available, *allowed);
    if (auto allowed = address_space_allowance()) available = std::min(available, *allowed);
    return available;
}

// Linux grants address space beyond what memory can back and ends the process later, when the
// pages are touched; a big block is refused at once instead when it cannot be backed now.
constexpr std::size_t CHECKED_SIZE = std::size_t{64} << 20;
}  // namespace

void* allocate_large(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes > SIZE_MAX - 2 * HUGE_PAGE) throw AllocationFailure(bytes);
    if (bytes >= CHECKED_SIZE && bytes > available_memory_or_max()) throw AllocationFailure(bytes);
    std::size_t length = mapped_length(bytes);
    // Blocks of huge-page size and more are placed on a 2 MiB boundary, so the kernel can back
    // them with huge pages from the first byte; the spare head and tail are given back at once.
    std::size_t slack = length >= HUGE_PAGE ? HUGE_PAGE : 0;
    void* raw = ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw AllocationFailure(bytes);
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    auto aligned = slack ? (start + HUGE_PAGE - 1) & ~(std::uintptr_t{HUGE_PAGE} - 1) : start;
    if (aligned > start) ::munmap(raw, aligned - start);
    if (std::size_t tail = start + length + slack - (aligned + length); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Labels are read back at random positions: huge pages spare most TLB misses.
    if (slack) ::madvise(p, length, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    // The block is backed now, in one call, rather than page fault by page fault inside the loop
    // that fills it: measured on a virtual machine, a tenth of the system time for a 256 MiB block.
    // Kernels before 5.14 refuse the advice, and the pages then come on first touch as before.
    if (slack && ::madvise(p, length, MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
        ::munmap(p, length);
        throw AllocationFailure(bytes);
    }
#endif
    return p;
}

std::optional<std::uint64_t> available_memory() {
    std::uint64_t bytes = available_memory_or_max();
    if (bytes == UINT64_MAX) return std::nullopt;
    return bytes;
}

std::optional<std::uint64_t> cgroup_memory_allowance(const std::filesystem::path& cgroup_root,
                                                     std::string_view membership) {
    std::optional<std::uint64_t> smallest;
    auto keep = [&](std::optional<std::uint64_t> allowed) {
        if (allowed) smallest = std::min(smallest.value_or(UINT64_MAX), *allowed);
    };
    // Lines "ID:CONTROLLERS:PATH": version 1 hierarchies name their controllers, and the one with
    // "memory" is mounted in a folder of that name; the version 2 line has none.
    while (!membership.empty()) {
        std::string_view line = membership.substr(0, membership.find('\n'));
        membership.remove_prefix(std::min(membership.size(), line.size() + 1));
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view group = line.substr(second + 1);
        if (controllers.empty()) {
            // Unified hierarchy: at the root, or in "unified" beside version 1 ones.
            std::error_code ec;
            const auto mount = std::filesystem::exists(cgroup_root / "cgroup.controllers", ec) ? cgroup_root
                                                                                             : cgroup_root / "unified";
            keep(hierarchy_allowance(mount, group, V2_FILES));
            continue;
        }
        for (std::string_view rest = controllers; !rest.empty();) {
            const std::string_view name = rest.substr(0, rest.find(','));
            rest.remove_prefix(std::min(rest.size(), name.size() + 1));
            if (name == "memory") keep(hierarchy_allowance(cgroup_root / std::string(controllers), group, V1_FILES));
        }
    }
    return smallest;
}

void free_large(void* p, std::size_t bytes) noexcept {
    if (p) ::munmap(p, mapped_length(bytes));
}

}  // namespace vesk::platform
