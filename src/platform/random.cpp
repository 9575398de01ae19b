#include "platform/random.hpp"

#include <cstdlib>
#include <string>

#include "platform/console.hpp"

namespace vesk::platform {

void fill_random(std::span<std::uint8_t> out) {
    const std::error_code error = try_fill_random(out);
    if (!error) return;
    // Codes are 32-bit: errno values, or an NTSTATUS (whose top bit is set) read as unsigned.
    write_stderr("Error: OS Error: " + std::to_string(static_cast<std::uint32_t>(error.value())) + "\n");
    std::exit(1);
}

}  // namespace vesk::platform
