// The program's arguments as UTF-8 text, paths from arguments and paths shown as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {

// The program's arguments as UTF-8 text, program path first (on Windows, read from the wide
// command line rather than through the ANSI code page).
std::vector<std::string> arguments(int argc, char** argv);
// A path from an argument as `arguments` gives it, and a path as UTF-8 text for display.
std::filesystem::path path_from_argument(std::string_view argument);
// On POSIX systems, where a path is any bytes, bytes that are not UTF-8 show as U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Whether `bytes` is well-formed UTF-8, and `bytes` as UTF-8 text with each maximal ill-formed
// part replaced by U+FFFD.
bool is_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

}  // namespace vesk::platform
