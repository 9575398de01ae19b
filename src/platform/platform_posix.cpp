#include "platform/platform.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vesk::platform {

void fill_random(std::span<std::uint8_t> out) {
    // libsodium reads the kernel's source (getrandom) and aborts the process if it cannot.
    if (sodium_init() < 0) {
        std::fputs("Error: OS Error: random source unavailable\n", stderr);
        std::exit(1);
    }
    randombytes_buf(out.data(), out.size());
}

void* allocate_large(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw AllocationFailure(bytes);
#ifdef MADV_HUGEPAGE
    // Labels are read back at random positions: huge pages spare most TLB misses.
    ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return p;
}

void free_large(void* p, std::size_t bytes) noexcept {
    if (p) ::munmap(p, bytes);
}

// ---- files and console: see below ----------------------------------------------------------

}  // namespace vesk::platform
