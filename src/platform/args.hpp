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
std::string display_path(const std::filesystem::path& path);

}  // namespace vesk::platform
