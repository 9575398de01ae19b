// The operating system's cryptographically secure random source.
#pragma once

#include <cstdint>
#include <span>

namespace vesk::platform {

// Fills `out` from the operating system's cryptographically secure source. Does not return
// on failure: the program stops with "Error: OS Error: N".
void fill_random(std::span<std::uint8_t> out);

}  // namespace vesk::platform
