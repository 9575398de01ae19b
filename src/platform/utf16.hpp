// UTF-8 text to and from the UTF-16 that Windows takes and gives (file names, the command line,
// the console, system messages).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace vesk::platform::detail {

// Both go through the system's own conversions, which put U+FFFD where the input is not valid
// (ill-formed UTF-8 handed over by a caller, an unpaired surrogate in a file name); the standard
// library's would throw.
inline std::wstring to_utf16(std::string_view text) {
    std::wstring wide;
    if (text.empty()) return wide;
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return wide;
    wide.resize(static_cast<std::size_t>(n));
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

inline std::string to_utf8(std::wstring_view wide) {
    std::string text;
    if (wide.empty()) return text;
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                        nullptr);
    if (n <= 0) return text;
    text.resize(static_cast<std::size_t>(n));
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

}  // namespace vesk::platform::detail
