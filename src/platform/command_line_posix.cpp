/*
 * Passes arguments and paths through as raw bytes; only display_path alters them, so its result
 * may not reopen the file.
 */
#include "platform/command_line.hpp"

namespace vesk::platform {

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::filesystem::path path_from_argument(std::string_view argument) { return std::filesystem::path(argument); }

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace vesk::platform
