// Helpers the Windows platform files share: UTF-8 <-> UTF-16, Win32 errors as error codes, an owned
// handle, writes, the names Windows takes for devices.
#pragma once

#include <utility>

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vesk::platform::detail {

// UTF-8 text to and from the UTF-16 that Windows takes and gives (file names, the command line,
// the console, system messages), through the system's own conversions: they put U+FFFD where the
// input is not valid (ill-formed UTF-8 handed over by a caller, an unpaired surrogate in a file
// name), where the standard library's would throw.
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

// Win32 error codes with the system's own message text, in UTF-8 and without the final line
// break; conditions (std::errc comparisons) are those of the standard library's system category.
class Win32Category : public std::error_category {
public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int code) const override {
        wchar_t* text = nullptr;
        DWORD len = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                     nullptr);
        std::string out = len > 0 && text ? to_utf8({text, len}) : std::string();
        if (text) ::LocalFree(text);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
            out.pop_back();
        return out.empty() ? "OS Error: " + std::to_string(code) : out;
    }
    std::error_condition default_error_condition(int code) const noexcept override {
        return std::system_category().default_error_condition(code);
    }
};

inline const std::error_category& win32_category() {
    static const Win32Category category;
    return category;
}

inline std::error_code last_error() { return {static_cast<int>(::GetLastError()), win32_category()}; }

// Closes a handle when it goes out of scope unless closed before.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) ::CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    // Hands the handle over; it is no longer closed here.
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
    std::expected<void, std::error_code> close() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(h)) return std::unexpected(last_error());
        return {};
    }

private:
    HANDLE h_;
};

inline std::expected<void, std::error_code> write_all(HANDLE h, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) return std::unexpected(last_error());
        done += written;
    }
    return {};
}

// Whether `text` is `upper` but for the case of ASCII letters, as the system compares these names.
inline bool equals_ascii_upper(std::wstring_view text, std::wstring_view upper) {
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(),
                      [](wchar_t c, wchar_t u) { return (c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c) == u; });
}

// Whether Windows takes `name`, the last component of a path, for a device rather than a file,
// as it does whatever the folder: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (the digits
// also as the superscripts ¹ ² ³), CONIN$ and CONOUT$, in any case, alone or followed by an
// extension or a stream (":name"), with spaces before those or trailing dots and spaces (which
// Windows strips): "aux.json", "Com1 .bin", "con.", "LPT².txt:x". COM0 and LPT0 are files.
inline bool is_device_name(std::wstring_view name) {
    name = name.substr(0, std::min(name.find_first_of(L".:"), name.size()));
    while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
    for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (equals_ascii_upper(name, device)) return true;
    if (name.size() != 4) return false;
    const std::wstring_view port = name.substr(0, 3);
    if (!equals_ascii_upper(port, L"COM") && !equals_ascii_upper(port, L"LPT")) return false;
    const wchar_t digit = name[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' || digit == L'\u00b3';
}

// The error of a writer given a device name (files.hpp says which it refuses).
class DeviceNameCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "device name"; }
    std::string message(int) const override {
        return "Windows reserves this name for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, "
               "also with an extension); choose another name";
    }
};

inline std::error_code device_name_error() {
    static const DeviceNameCategory category;
    return {1, category};
}

}  // namespace vesk::platform::detail
