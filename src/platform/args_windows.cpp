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

std::filesystem::path path_from_argument(std::string_view argument) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(argument.data()), argument.size()));
}

std::string display_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace vesk::platform
