#include "platform/memory.hpp"
#include "platform/windows_common.hpp"

#include <psapi.h>

#include <algorithm>

namespace vesk::platform {

namespace {

// The large-page size when this process may use large pages, else 0. They need the "Lock pages
// in memory" right (SeLockMemoryPrivilege), which an account holds only when given it and which
// must be enabled in the process's token before the first request.
std::size_t enable_large_pages() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 0;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool enabled = false;
    if (::LookupPrivilegeValueW(nullptr, L"SeLockMemoryPrivilege", &privileges.Privileges[0].Luid)) {
        // Succeeds, with ERROR_NOT_ALL_ASSIGNED, also when the account lacks the right.
        enabled = ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                  ::GetLastError() == ERROR_SUCCESS;
    }
    ::CloseHandle(token);
    return enabled ? ::GetLargePageMinimum() : 0;
}

std::size_t large_page_size() {
    static const std::size_t size = enable_large_pages();  // decided once per process
    return size;
}

// Backs every page of a block on small pages in one call: the block is locked in memory and
// unlocked again, the working-set minimum raised by its size for that moment. Where a write a
// page takes a page fault each, the lock faults the pages in within the system (under wine on
// a VM: 0.8 s of system time for eight 256 MiB datasets, against 6 s for the writes). False
// when the system does not allow it; the pages stay in the working set when it does.
bool back_at_once(void* p, std::size_t bytes) {
    const HANDLE self = ::GetCurrentProcess();
    SIZE_T low = 0, high = 0;
    DWORD flags = 0;
    if (!::GetProcessWorkingSetSizeEx(self, &low, &high, &flags) || bytes > SIZE_MAX - high) return false;
    if (!::SetProcessWorkingSetSizeEx(self, low + bytes, high + bytes, flags)) return false;
    const bool locked = ::VirtualLock(p, bytes);
    if (locked) ::VirtualUnlock(p, bytes);
    ::SetProcessWorkingSetSizeEx(self, low, high, flags);
    return locked;
}

}  // namespace

void* allocate_large(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    // Labels are read back at random positions: large pages spare most TLB misses, and they are
    // backed when allocated instead of on first touch. Plain committed pages otherwise, and also
    // when no run of large pages is free at the moment.
    if (const std::size_t large = large_page_size(); large != 0 && bytes >= large && bytes <= SIZE_MAX - large) {
        const std::size_t rounded = (bytes + large - 1) / large * large;
        if (void* p = ::VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE))
            return p;
    }
    void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw AllocationFailure(bytes);
    // Committed pages are backed on first touch: backed here, at once or else one write a page,
    // so that the faults come now rather than inside the loop that fills the block.
    if (back_at_once(p, bytes)) return p;
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize != 0 ? system.dwPageSize : 4096;
    auto* bytes_p = static_cast<volatile unsigned char*>(p);
    for (std::size_t at = 0; at < bytes; at += page) bytes_p[at] = 0;
    return p;
}

namespace {

// What the job object holding the process (if any) still lets it commit: its per-process and
// per-job memory limits less what this process has committed. The job's other processes are not
// counted (Windows tells a job's peak commit, not its current one).
std::optional<std::uint64_t> job_allowance() {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &info, sizeof info, nullptr))
        return std::nullopt;
    const DWORD flags = info.BasicLimitInformation.LimitFlags;
    if (!(flags & (JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_JOB_MEMORY))) return std::nullopt;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    std::uint64_t committed = 0;
    if (::K32GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                  sizeof counters))
        committed = counters.PrivateUsage;
    std::uint64_t smallest = UINT64_MAX;
    auto keep = [&](std::uint64_t limit) { smallest = std::min(smallest, limit - std::min(limit, committed)); };
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) keep(info.ProcessMemoryLimit);
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) keep(info.JobMemoryLimit);
    return smallest;
}

}  // namespace

std::optional<std::uint64_t> available_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
    // What can still be committed: physical memory and the page file together, within the job's
    // limits.
    std::uint64_t available = status.ullAvailPageFile;
    if (auto allowed = job_allowance()) available = std::min(available, *allowed);
    return available;
}

void free_large(void* p, std::size_t) noexcept {
    if (p) ::VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace vesk::platform
