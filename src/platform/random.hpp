// The operating system's cryptographically secure random source.
#pragma once

#include <cstdint>
#include <span>
#include <system_error>

namespace vesk::platform {

// Fills `out` from the operating system's cryptographically secure source, or gives the
// system's error code (errno; on Windows the NTSTATUS of BCryptGenRandom) with `out` in an
// unspecified state.
[[nodiscard]] std::error_code try_fill_random(std::span<std::uint8_t> out);

// try_fill_random, and on failure the program stops at once: "Error: OS Error: N" (N the code
// in decimal) on standard error, exit status 1. The one way into the random source for the
// layers above.
void fill_random(std::span<std::uint8_t> out);

}  // namespace vesk::platform
