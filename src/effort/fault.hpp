// The engine's stop for states that validated input cannot reach.
#pragma once

#include <string_view>

namespace vesk {

// Writes the message to standard error and aborts. Used only for broken internal invariants
// ("validated power of two", "index in range", "self-generated proof verifies").
[[noreturn]] void internal_fault(std::string_view message) noexcept;

}  // namespace vesk
