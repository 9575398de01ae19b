#include "platform/console.hpp"
#include "platform/posix_common.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace vesk::platform {

namespace {

std::expected<void, std::error_code> write_text(int fd, std::string_view text) {
    return detail::write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::optional<std::size_t> columns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return size.ws_col;
}

}  // namespace

void init_console() {
    // Terminals here take UTF-8 bytes as they are.
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// Terminals here are all of the kind that interprets them.
bool stderr_interprets_control_sequences() { return stderr_is_terminal(); }

std::optional<std::size_t> stdout_columns() { return columns(STDOUT_FILENO); }
std::optional<std::size_t> stderr_columns() { return columns(STDERR_FILENO); }

std::expected<void, std::error_code> write_stdout(std::string_view text) { return write_text(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) {
    // Nothing sensible can be done when the error stream itself fails.
    (void)write_text(STDERR_FILENO, text);
}

bool console_is_own() { return false; }

void wait_for_enter() {
    char bytes[256];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i)
            if (bytes[i] == '\n') return;
    }
}

}  // namespace vesk::platform
