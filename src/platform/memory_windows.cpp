#include "platform/memory.hpp"
#include "platform/windows_common.hpp"


namespace vesk::platform {

void* allocate_large(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    // Large pages need a privilege that ordinary accounts lack; plain committed pages are used.
    void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw AllocationFailure(bytes);
    return p;
}

std::optional<std::uint64_t> available_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
    // What can still be committed: physical memory and the page file together.
    return status.ullAvailPageFile;
}

void free_large(void* p, std::size_t) noexcept {
    if (p) ::VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace vesk::platform
