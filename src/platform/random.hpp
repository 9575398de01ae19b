// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#ifndef _WIN32
#include <cerrno>
#endif

namespace vesk::platform {

// Fills `out` from the operating system's cryptographically secure source, or gives the
// system's error code (errno; on Windows the NTSTATUS of BCryptGenRandom) with `out` in an
// unspecified state.
[[nodiscard]] std::error_code try_fill_random(std::span<std::uint8_t> out);

// try_fill_random, and on failure the program stops at once: "Error: OS Error: N" (N the code
// in decimal) on standard error, exit status 1. The one way into the random source for the
// layers above.
void fill_random(std::span<std::uint8_t> out);

#ifndef _WIN32
namespace detail {
// try_fill_random's loop, over `draw` in the place of getrandom (the tests give it sources that
// fail on cue). `draw(into)` fills the front of `into` as getrandom does: the number of bytes
// drawn, fewer than asked when the request is large or a signal arrives, or -1 with the cause in
// errno. A short draw is continued, and one that a signal interrupted (EINTR) is made again.
template <class Draw>
std::error_code fill_random_from(std::span<std::uint8_t> out, Draw draw) {
    std::size_t done = 0;
    while (done < out.size()) {
        const auto n = draw(out.subspan(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, std::system_category()};
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}
}  // namespace detail
#endif

}  // namespace vesk::platform
