#include "platform/args.hpp"
#include "platform/windows_common.hpp"

#include <shellapi.h>

namespace vesk::platform {

std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return out;
    for (int i = 0; i < count; ++i) {
        int len = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(len > 0 ? static_cast<std::size_t>(len - 1) : 0, '\0');
        if (len > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), len, nullptr, nullptr);
        out.push_back(std::move(arg));
    }
    ::LocalFree(wide);
    return out;
}

// The conversions go through the system's own, which put U+FFFD where the input is not valid
// (ill-formed UTF-8 in a string handed over by a caller, an unpaired surrogate in a file name);
// the standard library's would throw.
std::filesystem::path path_from_argument(std::string_view argument) {
    std::wstring wide;
    if (!argument.empty()) {
        const int n = ::MultiByteToWideChar(CP_UTF8, 0, argument.data(), static_cast<int>(argument.size()), nullptr, 0);
        wide.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, argument.data(), static_cast<int>(argument.size()), wide.data(), n);
    }
    return std::filesystem::path(std::move(wide));
}

std::string display_path(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    std::string text;
    if (!wide.empty()) {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                            nullptr);
        text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        if (n > 0)
            ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    }
    return text;
}

}  // namespace vesk::platform
