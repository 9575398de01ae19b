// The operating system's own wording of the file errors that tests provoke, as the program shows
// it under "Caused by:": strerror's text on POSIX, the system message on Windows (without its final
// period), so that the same expectations hold on both.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vesk::test {

#ifdef _WIN32

inline std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD len = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (len > 0) {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<std::size_t>(n));
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(len), out.data(), n, nullptr, nullptr);
    }
    if (text) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// Opening a file that is not there.
inline std::string file_not_found_text() { return system_message(ERROR_FILE_NOT_FOUND); }
// Creating a file in a folder that is not there.
inline std::string path_not_found_text() { return system_message(ERROR_PATH_NOT_FOUND); }

#else

inline std::string file_not_found_text() { return "No such file or directory"; }
inline std::string path_not_found_text() { return "No such file or directory"; }

#endif

}  // namespace vesk::test
