/*
 * Takes arguments from the wide command line, ignoring argc and argv, and converts between UTF-16
 * and UTF-8 at this boundary.
 */
#include "platform/command_line.hpp"
#include "platform/windows_common.hpp"

#include <shellapi.h>

namespace vesk::platform {

std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // On failure the list is empty, lacking even the program path.
    if (!wide) return out;
    for (int i = 0; i < count; ++i) out.push_back(detail::to_utf8(wide[i]));
    ::LocalFree(wide);
    return out;
}

std::filesystem::path path_from_argument(std::string_view argument) {
    return std::filesystem::path(detail::to_utf16(argument));
}

std::string display_path(const std::filesystem::path& path) { return detail::to_utf8(path.native()); }

}  // namespace vesk::platform
