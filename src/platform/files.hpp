// Whole-file reads, exclusive creation and atomic replacement, folders.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace vesk::platform {

// Reads a whole file. A directory is an error.
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path);

// True when metadata can be read for `path` (a file, a directory, a dangling link, anything).
bool path_exists(const std::filesystem::path& path);

// Creates a new file with owner-only access and writes `content`; never replaces anything
// that exists at `path` (exclusive creation). No directory is created.
std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content);

// Writes `content` as the whole file at `path`. Where the path is a regular file or nothing,
// the bytes go to a temporary file in the same folder that is then renamed into place, so the
// path holds either the old or the complete new content. A symbolic link is followed to the
// file it names; a device or a pipe is written directly.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content);

// Creates a directory and every missing parent; an existing directory is fine.
std::expected<void, std::error_code> create_directories(const std::filesystem::path& path);

}  // namespace vesk::platform
