// Bounded reads, exclusive creation and atomic replacement, file identity, folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace vesk::platform {

namespace detail {
struct ReaderAccess;
}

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
    friend struct detail::ReaderAccess;
    explicit FileReader(std::intptr_t handle) : handle_(handle) {}
    void close() noexcept;
    std::intptr_t handle_;
};

// The error of FileReader::open_regular for a path that leads to neither a regular file nor a
// directory; its message is "not a regular file".
std::error_code not_regular_file();

// The error of the writers below for a path that leads to a block device (a disk or a partition),
// which no write of this program may reach: "is a block device".
std::error_code block_device();

// The error of the writers below when the file at the path is one that `may_replace` refuses:
// "holds a file that may not be replaced".
std::error_code refused_replacement();

// What a write may replace, asked of the file found at the path at the moment the new content
// takes its place, read from its start: true lets the write replace it. A file that cannot be
// read for the question is not replaced. An empty Judge lets anything be replaced.
using Judge = std::function<bool(FileReader&)>;

// The first `limit` bytes of a file, pipe or device (all of it when shorter). A caller that
// accepts at most N bytes asks for N + 1 to learn whether there is more.
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path,
                                                                    std::size_t limit);

// True when metadata can be read for `path` (a file, a directory, a dangling link, anything).
// False on Windows for a device name that the writers below refuse.
bool path_exists(const std::filesystem::path& path);

// What tells one existing file from every other: the device and inode, or on Windows the volume
// and file index.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    auto operator<=>(const FileId&) const = default;
};

// The identity of the file `path` leads to (through any links); nothing when it cannot be reached.
std::optional<FileId> file_id(const std::filesystem::path& path);

// True when both paths lead (through any links) to one existing file. False when either cannot be
// reached.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// On Windows the writers below refuse a path whose last component Windows takes for a device
// ("aux.json", "COM1.bin", "con.txt", "CONOUT$", in any case, with trailing dots or spaces):
// the bytes would reach the device and no file would exist. NUL without an extension is written
// to, as a way to discard the content. create_directories refuses such a name, NUL included, in
// every component. Elsewhere these are ordinary names.

// The temporary files of create_new_file and replace_file are named ".NAME.tmp-" and 12
// hexadecimal digits and are locked while they are written; a write to NAME first removes those
// of its kind that nobody holds (left by a run that was killed), never one still being written.
// A file that replace_file moves aside to judge it, and the complete new file on its way into
// place, are named ".NAME.old-" and 12 digits, held the same way. One that nobody holds is put
// back at NAME when nothing is there, removed when the writer's Judge lets it be replaced, and
// otherwise left where it is: it may be what a user cannot afford to lose. A name too long to take
// the suffix gives its temporaries the first part of itself.

// Creates a new file with owner-only access holding `content`, all at once: the bytes go to a
// temporary file beside `path` that is then moved to `path` without replacing anything, so the
// path either does not exist or holds the complete content, and of two racing writers exactly
// one wins. Anything already at `path`, even a dangling link, is refused with
// std::errc::file_exists. No directory is created.
std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content);

// create_new_file for content that is no secret: the file gets the access the system gives any
// new file (0666 less the umask; the folder's access list) instead of owner-only. `may_replace`
// judges the files left aside beside it by earlier writes.
std::expected<void, std::error_code> create_new_public_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> content,
                                                            const Judge& may_replace = {});

// Writes `content` as the whole file at `path`, replacing only a file that `may_replace` accepts
// at the moment of the replacement; anything else there is kept and refused_replacement() given.
// - A regular file, or nothing: the bytes go to a temporary file in the same folder, synced, that
//   then takes the path's place. Where the system can exchange two names in one step (Linux), the
//   path always holds the old or the new file, and the old one is judged once it is out of place
//   and put back when refused. Elsewhere the old file is first moved aside, judged and put back
//   or removed, and the new one moved in without replacing anything: killed in between, the run
//   leaves the old file aside, and the next write puts it back.
// - Where the folder refuses new files by its permissions, an existing file the user may write is
//   judged and rewritten in place. Any other failure to make the temporary file (no space, no
//   inode, a quota, an I/O error) is reported, and the old file is left as it was.
// - A symbolic link is followed to the file it names; a character device or a pipe is written
//   where it is; a block device is refused with block_device(); a folder with is_a_directory.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content,
                                                  const Judge& may_replace = {});

namespace detail {
// replace_file with `before_move` run right before each attempt to put the new file in place: where
// the tests put something at the path, as another program could at that moment.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content, const Judge& may_replace,
                                                  const std::function<void()>& before_move);
}  // namespace detail

// An error when a write of a new file at `path`, or over the file there, is bound to fail: its
// folder missing or no folder, the path a folder or a block device, or a folder that takes no new
// file (tried by making and removing a temporary file there) where nothing at the path could be
// written in place instead. The error is the one the write would give. Nothing is left behind.
std::expected<void, std::error_code> check_writable(const std::filesystem::path& path);

// A folder held by this process, for as long as the value lives and at most as long as the
// process: a second hold on the same folder, from any process, fails with held_elsewhere(). On
// Linux it is a lock on the folder itself; on Windows a file HOLD_FILE_NAME in the folder, open
// without sharing and removed when it is closed, which the system does for a process that is
// killed too.
class FolderHold {
public:
    static std::expected<FolderHold, std::error_code> take(const std::filesystem::path& folder);
    FolderHold(FolderHold&& other) noexcept;
    FolderHold& operator=(FolderHold&&) = delete;
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    ~FolderHold();

private:
    explicit FolderHold(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// The name of the file that holds a folder on Windows.
inline constexpr std::string_view HOLD_FILE_NAME = ".vesk-batch.lock";

// The error of FolderHold::take for a folder that another hold has: "is held by another process".
std::error_code held_elsewhere();

// Creates a directory and every missing parent; an existing directory is fine.
std::expected<void, std::error_code> create_directories(const std::filesystem::path& path);

}  // namespace vesk::platform
