#include "platform/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace vesk::platform {

namespace {
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

std::size_t mapped_length(std::size_t bytes) {
    auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Memory that can be had now (MemAvailable plus SwapFree), or SIZE_MAX when unknown.
std::size_t memory_available() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return SIZE_MAX;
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
    if (!seen || available_kib + swap_kib > SIZE_MAX / 1024) return SIZE_MAX;
    return static_cast<std::size_t>((available_kib + swap_kib) * 1024);
}

// Linux grants address space beyond what memory can back and ends the process later, when the
// pages are touched; a big block is refused at once instead when it cannot be backed now.
constexpr std::size_t CHECKED_SIZE = std::size_t{64} << 20;
}  // namespace

void* allocate_large(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes > SIZE_MAX - 2 * HUGE_PAGE) throw AllocationFailure(bytes);
    if (bytes >= CHECKED_SIZE && bytes > memory_available()) throw AllocationFailure(bytes);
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
    return p;
}

std::optional<std::uint64_t> available_memory() {
    std::size_t bytes = memory_available();
    if (bytes == SIZE_MAX) return std::nullopt;
    return bytes;
}

void free_large(void* p, std::size_t bytes) noexcept {
    if (p) ::munmap(p, mapped_length(bytes));
}

}  // namespace vesk::platform
