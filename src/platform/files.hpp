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

// What tells one existing file from every other: the device and inode, or on Windows the volume
// and file index.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    auto operator<=>(const FileId&) const = default;
};

// A file as it is at one moment: which file, how long, when its content and when its metadata
// last changed (in the system's own units). Two equal states are one file, untouched between them.
struct FileState {
    FileId id;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    // True for a file that an earlier write of this program left aside under a name of its own
    // (the state compares equal all the same).
    bool left_aside = false;
    bool operator==(const FileState& other) const {
        return id == other.id && size == other.size && modified == other.modified && changed == other.changed;
    }
};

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

    // The state of the open file; nothing for a pipe or a device, or when it cannot be read. For
    // a file that a write has just taken out of its place, the change time is the one it had in
    // place (the move itself changes it).
    std::optional<FileState> state() const;

    // True when the system tells that another program has the file open for writing (Linux: a
    // read lease is refused; Windows: it cannot be opened without sharing its writing). False
    // where the system cannot tell.
    bool being_written() const;

private:
    friend struct detail::ReaderAccess;
    explicit FileReader(std::intptr_t handle) : handle_(handle) {}
    void close() noexcept;
    std::intptr_t handle_;
    std::optional<FileState> in_place_;  // the file's state before a write moved it, when it did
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

// The error of the writers below when the file at the path, accepted by `may_replace`, is open
// for writing in another program (FileReader::being_written): "is being written by another
// program".
std::error_code being_written_elsewhere();

// What a write may replace, asked of the file found at the path at the moment the new content
// takes its place, read from its start: true lets the write replace it. A file that cannot be
// read for the question is not replaced, nor one that another program is writing. An empty
// Judge lets the file at the path be replaced; it never lets a file left aside be removed.
using Judge = std::function<bool(FileReader&)>;

// The first `limit` bytes of a file, pipe or device (all of it when shorter). A caller that
// accepts at most N bytes asks for N + 1 to learn whether there is more.
std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path,
                                                                    std::size_t limit);

// True when metadata can be read for `path` (a file, a directory, a dangling link, anything).
// False on Windows for a device name that the writers below refuse.
bool path_exists(const std::filesystem::path& path);

// The identity of the file `path` leads to (through any links); nothing when it cannot be reached.
std::optional<FileId> file_id(const std::filesystem::path& path);

// True when both paths lead (through any links) to one existing file. False when either cannot be
// reached.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `path` leads through the system's names of a process's open descriptors
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N): what it names is open already (a pipe, a terminal, a
// redirected file), and the writers below write it where it is, as a device. Never on Windows.
bool names_open_descriptor(const std::filesystem::path& path);

// On Windows the writers below refuse a path whose last component Windows takes for a device
// ("aux.json", "COM1.bin", "con.txt", "CONOUT$", in any case, with trailing dots or spaces):
// the bytes would reach the device and no file would exist. NUL without an extension is written
// to, as a way to discard the content. create_directories refuses such a name, NUL included, in
// every component. Elsewhere these are ordinary names.

// The temporary files of create_new_file and replace_file are named ".NAME.tmp-" and 12
// hexadecimal digits and are locked while they are written; a write to NAME first removes those
// of its kind that nobody holds (left by a run that was killed), never one still being written.
// A file that replace_file moves aside to judge it, and the complete new file on its way into
// place, are named ".NAME.old-" and 12 digits, held the same way. Of those that nobody holds
// (left by a killed run), the ones the writer's Judge refuses come first, then by name: the first
// is put back at NAME when nothing is there; one the Judge refuses, with a file at NAME that the
// Judge lets go, changes places with it, so that the write then judges it in place and refuses
// it; one the Judge lets go is removed. Whatever stays aside is reported (WriteOptions::left_aside):
// it may be what a user cannot afford to lose. An empty Judge removes none of them. A name too
// long to take the suffix gives its temporaries the first part of itself.

// The names of one folder that earlier writes may have left beside their targets, listed once:
// a batch of many writes into one folder looks at it once instead of once for every write.
class SideNames {
public:
    // What `folder` holds now; nothing when it cannot be listed.
    static SideNames of_folder(const std::filesystem::path& folder);
    // The names beside `target` (a file in that folder) with its temporaries' mark or its aside
    // mark, as listed.
    std::vector<std::filesystem::path> beside(const std::filesystem::path& target) const;

private:
    std::filesystem::path folder_;
    std::vector<std::filesystem::path::string_type> names_;  // sorted
};

// How a write goes, beyond its content.
struct WriteOptions {
    // What the write may replace (see Judge).
    Judge may_replace;
    // Refuses with not_regular_file(), never opening it, anything at the path (links followed)
    // that is neither a regular file nor nothing: a pipe or a character device included.
    bool files_only = false;
    // The folder's side names listed beforehand, in place of a listing for this write.
    const SideNames* side_names = nullptr;
    // Where the files still left aside beside the target after the write are added, when given.
    std::vector<std::filesystem::path>* left_aside = nullptr;
    // Set, when given, to the error of opening the file to be judged when it could not be opened
    // (it is then kept, and the write refused).
    std::error_code* unreadable = nullptr;
    // Run right before each attempt to put the new file in place, and right before the exchange
    // that follows a move refused for what is at the path: where the tests put something at the
    // path or take it away, as another program could at those moments.
    std::function<void()> before_move;
    std::function<void()> before_exchange;
};

// Creates a new file with owner-only access holding `content`, all at once: the bytes go to a
// temporary file beside `path` that is then moved to `path` without replacing anything, so the
// path either does not exist or holds the complete content, and of two racing writers exactly
// one wins. Anything already at `path`, even a dangling link, is refused with
// std::errc::file_exists. No directory is created.
std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content,
                                                     const WriteOptions& options = {});

// create_new_file for content that is no secret: the file gets the access the system gives any
// new file (0666 less the umask; the folder's access list) instead of owner-only. The Judge of
// `options` judges the files left aside beside it by earlier writes.
std::expected<void, std::error_code> create_new_public_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> content,
                                                            const WriteOptions& options);
std::expected<void, std::error_code> create_new_public_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> content,
                                                            const Judge& may_replace = {});

// Writes `content` as the whole file at `path`, replacing only a file that `may_replace` accepts
// at the moment of the replacement; anything else there is kept and refused_replacement() given,
// and a file that another program is writing being_written_elsewhere().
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
//   where it is (unless files_only); a block device is refused with block_device(); a folder with
//   is_a_directory.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content,
                                                  const WriteOptions& options);
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content,
                                                  const Judge& may_replace = {});

// Deals with what earlier writes left beside `path` as a write there does first (see above), so
// that a caller judges what is at the path afterwards, before its work rather than at its write.
void settle_leftovers(const std::filesystem::path& path, const WriteOptions& options);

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

// The error of FolderHold::take on Windows where HOLD_FILE_NAME is taken by something that is no
// empty regular file (a link, a file with content, a folder), which it neither follows, takes
// over nor removes: "is not an empty hold file".
std::error_code foreign_hold_file();

// Creates a directory and every missing parent; an existing directory is fine.
std::expected<void, std::error_code> create_directories(const std::filesystem::path& path);

}  // namespace vesk::platform
