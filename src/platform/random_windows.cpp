#include "platform/random.hpp"
#include "platform/windows_common.hpp"

#include <bcrypt.h>

#include <algorithm>
#include <string>

namespace vesk::platform {

namespace {

// BCryptGenRandom's failures are NTSTATUS values, not Win32 errors.
class NtStatusCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "ntstatus"; }
    std::string message(int code) const override { return "NTSTATUS " + std::to_string(static_cast<ULONG>(code)); }
};

const std::error_category& ntstatus_category() {
    static const NtStatusCategory category;
    return category;
}

}  // namespace

std::error_code try_fill_random(std::span<std::uint8_t> out) {
    // The system's preferred generator: no algorithm handle to open, and no failure in practice.
    // A call takes at most ULONG_MAX bytes.
    std::size_t done = 0;
    while (done < out.size()) {
        const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, ULONG{1} << 30));
        const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) return {static_cast<int>(status), ntstatus_category()};
        done += chunk;
    }
    return {};
}

}  // namespace vesk::platform
