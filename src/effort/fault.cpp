/*
 * Reports a broken invariant on standard error, flushing first because abort need not.
 */
#include "effort/fault.hpp"

#include <cstdio>
#include <cstdlib>

namespace vesk {

void internal_fault(std::string_view message) noexcept {
    std::fprintf(stderr, "internal fault: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace vesk
