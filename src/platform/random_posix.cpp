#include <sys/random.h>

#include <cerrno>

#include "platform/random.hpp"

namespace vesk::platform {

std::error_code try_fill_random(std::span<std::uint8_t> out) {
    // The kernel's source (the same as /dev/urandom, once it has been seeded at boot). A draw
    // may come back short when it is large or a signal arrives; the rest is drawn again.
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {errno, std::system_category()};
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace vesk::platform
