#include "platform/console.hpp"
#include "platform/windows_common.hpp"

namespace vesk::platform {

namespace {

std::expected<void, std::error_code> write_console(DWORD which, std::string_view text) {
    HANDLE h = ::GetStdHandle(which);
    // A process started without the stream has nowhere to write it: not a failed write.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
    return detail::write_all(h, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

void init_console() {
    ::SetConsoleOutputCP(CP_UTF8);
    // Let the console interpret the progress line's control sequences, where it can.
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = ::GetStdHandle(which);
        DWORD mode = 0;
        if (h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode))
            ::SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

bool stderr_is_terminal() {
    HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return h && h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode);
}

std::expected<void, std::error_code> write_stdout(std::string_view text) {
    return write_console(STD_OUTPUT_HANDLE, text);
}

void write_stderr(std::string_view text) {
    // Nothing sensible can be done when the error stream itself fails.
    (void)write_console(STD_ERROR_HANDLE, text);
}

}  // namespace vesk::platform
