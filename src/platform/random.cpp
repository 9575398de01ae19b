#include "platform/random.hpp"

#include <cstdio>
#include <cstdlib>

namespace vesk::platform {

void fill_random(std::span<std::uint8_t> out) {
    const std::error_code error = try_fill_random(out);
    if (!error) return;
    // Codes are 32-bit: errno values, or an NTSTATUS (whose top bit is set) read as unsigned.
    std::fprintf(stderr, "Error: OS Error: %lu\n", static_cast<unsigned long>(static_cast<std::uint32_t>(error.value())));
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace vesk::platform
