#include "platform/console.hpp"
#include "platform/windows_common.hpp"

#include <string>

namespace vesk::platform {

namespace {

// A console is given UTF-16 text: UTF-8 bytes would be shown through the console's code page,
// which is not UTF-8 on every system even when asked to be.
std::expected<void, std::error_code> write_wide(HANDLE console, std::string_view text) {
    const std::wstring wide = detail::to_utf16(text);
    std::size_t done = 0;
    while (done < wide.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 1u << 14));
        DWORD written = 0;
        if (!::WriteConsoleW(console, wide.data() + done, chunk, &written, nullptr)) return std::unexpected(detail::last_error());
        if (written == 0) break;
        done += written;
    }
    return {};
}

std::expected<void, std::error_code> write_console(DWORD which, std::string_view text) {
    HANDLE h = ::GetStdHandle(which);
    // A process started without the stream has nowhere to write it: not a failed write.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
    DWORD mode = 0;
    if (::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode)) return write_wide(h, text);
    // Files and pipes get the bytes as they are: UTF-8, line feeds untranslated.
    return detail::write_all(h, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The console behind a standard stream, or null when the stream is a file, a pipe or absent.
HANDLE console_of(DWORD which, DWORD& mode) {
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_CHAR || !::GetConsoleMode(h, &mode))
        return nullptr;
    return h;
}

// A console moves to the next line as soon as a character fills its last column, so a line as
// wide as the window followed by a line feed would leave an empty line: one column is kept free.
std::optional<std::size_t> columns(DWORD which) {
    DWORD mode = 0;
    HANDLE h = console_of(which, mode);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (h == nullptr || !::GetConsoleScreenBufferInfo(h, &info)) return std::nullopt;
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width < 2) return std::nullopt;
    return static_cast<std::size_t>(width - 1);
}

}  // namespace

void init_console() {
    // A process on a console but started without standard streams (wine starts one so on a
    // pseudo console) takes the console's own.
    DWORD processes[1];
    if (::GetConsoleProcessList(processes, 1) > 0) {
        for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
            HANDLE h = ::GetStdHandle(which);
            if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
            h = ::CreateFileW(which == STD_INPUT_HANDLE ? L"CONIN$" : L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) ::SetStdHandle(which, h);
        }
    }
    ::SetConsoleOutputCP(CP_UTF8);
    // Let the console interpret control sequences where it can; a console that refuses (a
    // legacy one) keeps its mode, and stderr_interprets_control_sequences then says so.
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = ::GetStdHandle(which);
        DWORD mode = 0;
        if (h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) &&
            !::SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            ::SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT);
    }
}

bool stderr_is_terminal() {
    DWORD mode = 0;
    return console_of(STD_ERROR_HANDLE, mode) != nullptr;
}

// The console's own mode says whether it took virtual terminal processing.
bool stderr_interprets_control_sequences() {
    DWORD mode = 0;
    return console_of(STD_ERROR_HANDLE, mode) != nullptr && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::optional<std::size_t> stdout_columns() { return columns(STD_OUTPUT_HANDLE); }
std::optional<std::size_t> stderr_columns() { return columns(STD_ERROR_HANDLE); }

std::expected<void, std::error_code> write_stdout(std::string_view text) {
    return write_console(STD_OUTPUT_HANDLE, text);
}

void write_stderr(std::string_view text) {
    // Nothing sensible can be done when the error stream itself fails.
    (void)write_console(STD_ERROR_HANDLE, text);
}

bool console_is_own() {
    DWORD processes[2];
    if (::GetConsoleProcessList(processes, 2) != 1) return false;
    DWORD mode = 0;
    return console_of(STD_INPUT_HANDLE, mode) != nullptr;
}

void wait_for_enter() {
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    const bool console = ::GetFileType(in) == FILE_TYPE_CHAR && ::GetConsoleMode(in, &mode);
    wchar_t wide[256];
    char bytes[256];
    for (;;) {
        DWORD n = 0;
        if (console) {
            // Line input (the console's default) returns when Enter is pressed.
            if (!::ReadConsoleW(in, wide, 256, &n, nullptr) || n == 0) return;
            for (DWORD i = 0; i < n; ++i)
                if (wide[i] == L'\r' || wide[i] == L'\n') return;
        } else {
            if (!::ReadFile(in, bytes, sizeof bytes, &n, nullptr) || n == 0) return;
            for (DWORD i = 0; i < n; ++i)
                if (bytes[i] == '\n') return;
        }
    }
}

}  // namespace vesk::platform
