#include "platform/random.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace vesk::platform {

void fill_random(std::span<std::uint8_t> out) {
    // libsodium draws from RtlGenRandom and aborts the process if it cannot.
    if (sodium_init() < 0) {
        std::fputs("Error: OS Error: random source unavailable\n", stderr);
        std::exit(1);
    }
    randombytes_buf(out.data(), out.size());
}

}  // namespace vesk::platform
