// Random bytes on Linux: the getrandom system call.
#include <sys/random.h>

#include "platform/random.hpp"

namespace vesk::platform {

std::error_code try_fill_random(std::span<std::uint8_t> out) {
    // The kernel's source (the same as /dev/urandom, once it has been seeded at boot).
    return detail::fill_random_from(out, [](std::span<std::uint8_t> into) {
        return ::getrandom(into.data(), into.size(), 0);
    });
}

}  // namespace vesk::platform
