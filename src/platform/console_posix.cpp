#include "platform/console.hpp"
#include "platform/posix_common.hpp"

#include <unistd.h>

namespace vesk::platform {

namespace {

std::expected<void, std::error_code> write_text(int fd, std::string_view text) {
    return detail::write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

void init_console() {
    // Terminals here take UTF-8 bytes as they are.
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::expected<void, std::error_code> write_stdout(std::string_view text) { return write_text(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) {
    // Nothing sensible can be done when the error stream itself fails.
    (void)write_text(STDERR_FILENO, text);
}

}  // namespace vesk::platform
