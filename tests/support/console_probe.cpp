// A console program for the console tests: writes its first argument (UTF-8) to standard error
// through the platform layer, after "terminal " or "not a terminal " as the layer sees the stream.
// Standard error is taken from the console when the process was started without it (as wine
// starts a process under a pseudo console). With "--answers" it writes instead what the layer
// answers about standard error, "control sequences: yes|no, columns: N|none", after taking
// virtual terminal processing away from the console first when "--without-vt" follows.
#include <windows.h>

#include <string>

#include "platform/command_line.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) {
        err = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
        ::SetStdHandle(STD_ERROR_HANDLE, err);
    }
    vesk::platform::init_console();
    // Whatever code page the console has, the text must show as the characters it encodes.
    ::SetConsoleOutputCP(437);
    const auto args = vesk::platform::arguments(argc, argv);
    if (args.size() > 1 && args[1] == "--answers") {
        DWORD mode = 0;
        if (args.size() > 2 && args[2] == "--without-vt" && ::GetConsoleMode(err, &mode))
            ::SetConsoleMode(err, mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING});
        const auto columns = vesk::platform::stderr_columns();
        vesk::platform::write_stderr(std::string("control sequences: ") +
                                     (vesk::platform::stderr_interprets_control_sequences() ? "yes" : "no") +
                                     ", columns: " + (columns ? std::to_string(*columns) : "none") + "\n");
        return 0;
    }
    const bool terminal = vesk::platform::stderr_is_terminal();
    vesk::platform::write_stderr((terminal ? "terminal " : "not a terminal ") + (args.size() > 1 ? args[1] : "") + "\n");
    return terminal ? 0 : 3;
}
