// Bounded reads, exclusive creation and atomic replacement, file identity, folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

namespace vesk::platform {

// A file, pipe or device open for reading from its start, read a bounded amount at a time, so
// that a caller decides from what it has read how much more it takes. Closed when dropped.
class FileReader {
public:
    // A directory is an error.
    static std::expected<FileReader, std::error_code> open(const std::filesystem::path& path);
    // Opens only a regular file (links followed): a directory is an error as above, anything
    // else (a pipe, a device, a socket) fails with not_regular_file() without being opened for
    // reading, so it can neither block the caller nor see a read.
    static std::expected<FileReader, std::error_code> open_regular(const std::filesystem::path& path);

    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&& other) noexcept;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();

    // Appends to `out` until it holds `size` bytes or the input ends, whichever comes first.
    std::expected<void, std::error_code> read_up_to(std::vector<std::uint8_t>& out, std::size_t size);

private:
    explicit FileReader(std::intptr_t handle) : handle_(handle) {}
    void close() noexcept;
    std::intptr_t handle_;
};

// The error of FileReader::open_regular for a path that leads to neither a regular file nor a
// directory; its message is "not a regular file".
std::error_code not_regular_file();

// The first `limit` bytes of a file, pipe or device (all of it when shorter). A caller that
// accepts at most N bytes asks for N + 1 to learn whether there is more.
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path,
                                                                    std::size_t limit);

// True when metadata can be read for `path` (a file, a directory, a dangling link, anything).
// False on Windows for a device name that the writers below refuse.
bool path_exists(const std::filesystem::path& path);

// True when both paths lead (through any links) to one existing file: the same device and
// inode, or on Windows the same volume and file index. False when either cannot be reached.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// On Windows the writers below refuse a path whose last component Windows takes for a device
// ("aux.json", "COM1.bin", "con.txt", "CONOUT$", in any case, with trailing dots or spaces):
// the bytes would reach the device and no file would exist. NUL without an extension is written
// to, as a way to discard the content. create_directories refuses such a name, NUL included, in
// every component. Elsewhere these are ordinary names.

// The temporary files of create_new_file and replace_file are named ".NAME.tmp-" and 12
// hexadecimal digits and are locked while they are written; a write to NAME first removes those
// of its kind that nobody holds (left by a run that was killed), never one still being written.

// Creates a new file with owner-only access holding `content`, all at once: the bytes go to a
// temporary file beside `path` that is then moved to `path` without replacing anything, so the
// path either does not exist or holds the complete content, and of two racing writers exactly
// one wins. Anything already at `path`, even a dangling link, is refused with
// std::errc::file_exists. No directory is created.
std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content);

// create_new_file for content that is no secret: the file gets the access the system gives any
// new file (0666 less the umask; the folder's access list) instead of owner-only.
std::expected<void, std::error_code> create_new_public_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> content);

// Writes `content` as the whole file at `path`. Where the path is a regular file or nothing,
// the bytes go to a temporary file in the same folder that is then renamed into place, so the
// path holds either the old or the complete new content; where no temporary file can be made
// there (a folder the user may not write), an existing file is written in place. A symbolic
// link is followed to the file it names; a device or a pipe is written directly.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content);

// Creates a directory and every missing parent; an existing directory is fine.
std::expected<void, std::error_code> create_directories(const std::filesystem::path& path);

}  // namespace vesk::platform
