// What each system supplies for reading and writing files: the steps that files.cpp puts
// together into bounded reads, exclusive creation and replacement. One implementation per
// system: files_windows.cpp, or files_posix.cpp for what every POSIX system has beside a file of
// the system's own for the rest (files_linux.cpp); not for use outside the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "platform/files.hpp"

namespace vesk::platform::detail {

// Makes FileReaders of handles that the system layer opened, and shows it their handles.
struct ReaderAccess {
    static FileReader adopt(std::intptr_t handle) { return FileReader(handle); }
    static std::intptr_t handle(const FileReader& reader) { return reader.handle_; }
    // The state the reader's file had in its place before a write moved it.
    static void set_in_place(FileReader& reader, const FileState& state) { reader.in_place_ = state; }
};

// The state of the regular file a FileReader's handle has open; nothing for anything else.
std::optional<FileState> state_of(std::intptr_t handle);

// The state of the regular file `path` itself names (no link followed); nothing for anything else.
std::optional<FileState> state_at(const std::filesystem::path& path);

// FileReader::open_regular, with `between` (when not null) called on the path after its kind was
// read from the name and before the file is opened for reading, as the tests call it to give the
// name to something else there, as another process could: what was opened is judged again, so
// that anything but a regular file is refused (not_regular_file(); a directory is the system's
// error) whatever took the name meanwhile.
std::expected<FileReader, std::error_code> open_regular(const std::filesystem::path& path,
                                                        void (*between)(const std::filesystem::path&));

// FileReader::being_written of a FileReader's handle.
bool being_written(std::intptr_t handle);

// A reader of the regular file `path` itself names, no link followed and nothing else opened:
// not_regular_file() for anything else.
std::expected<FileReader, std::error_code> open_aside(const std::filesystem::path& path);


// Reads what is there, up to the size of `into`, from a FileReader's handle: 0 at the end of the
// input (a pipe whose writer has closed included).
std::expected<std::size_t, std::error_code> read_some(std::intptr_t handle, std::span<std::uint8_t> into);

// A file open for writing, closed when dropped.
class OpenFile {
public:
    explicit OpenFile(std::intptr_t handle) : handle_(handle) {}
    OpenFile(OpenFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    OpenFile& operator=(OpenFile&&) = delete;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();

    // All of `bytes`, at the current position.
    std::expected<void, std::error_code> write(std::span<const std::uint8_t> bytes);
    // To the disk, where the file is something that can be synced.
    std::expected<void, std::error_code> sync();
    // Closes now and reports a failure of closing (which may carry a delayed write error).
    std::expected<void, std::error_code> close();
    // Empties the file and puts the position back at its start.
    std::expected<void, std::error_code> truncate();

    // The descriptor or handle, for the system's own steps below.
    std::intptr_t handle() const { return handle_; }

private:
    std::intptr_t handle_;  // -1 once closed
};

// Who may use a file that is being created.
enum class Access {
    owner_only,   // its owner alone, whatever the umask or the folder grants
    usual,        // what the system gives a new file (0666 less the umask; the folder's access list)
    as_replaced,  // its owner alone, until set_access gives it the owner and mode of the file it replaces
};

// What a path to be replaced leads to.
enum class Kind {
    missing,
    regular,
    block,  // a disk or a partition: never written
    other,  // a character device, a pipe or a socket: written where it is
};

// True for the system's ways of saying that the user may not do it (here: make a file in a folder).
bool is_permission_error(const std::error_code& ec);

// An error for a name that no file may take on this system (Windows' device names).
std::expected<void, std::error_code> check_name(const std::filesystem::path& path);

// What `path` leads to; a directory, or a path whose kind cannot be read, is an error.
std::expected<Kind, std::error_code> inspect(const std::filesystem::path& path);

// An error when the user may not write the existing file at `path`.
std::expected<void, std::error_code> check_may_write(const std::filesystem::path& path);

// An error when the user may not replace the existing file at `path` by another: may not write it
// (as check_may_write), or may not remove it from a folder whose sticky bit keeps other users'
// files.
std::expected<void, std::error_code> check_may_replace(const std::filesystem::path& path);

// Creates the file at `path`, failing when anything is there (a dangling link too).
std::expected<OpenFile, std::error_code> create_exclusive(const std::filesystem::path& path, Access access);

// Creates a temporary file at `path` as create_exclusive does, held for as long as it is open so
// that another run's clean-up of abandoned temporaries (hold_leftover) leaves it alone, and still
// movable into place while open. Fails with
// std::errc::file_exists (generic category) when the name is taken or was lost at once to
// another run's clean-up: another name may do.
std::expected<OpenFile, std::error_code> create_temporary_file(const std::filesystem::path& path, Access access);

// Gives a file made with `access` what it asks for beyond creation: owner-only whatever the
// umask, or the owner and mode of the file at `replaced`.
std::expected<void, std::error_code> set_access(OpenFile& file, Access access, const std::filesystem::path& replaced);

// Opens an existing file, pipe or device for writing; a regular file is truncated.
std::expected<OpenFile, std::error_code> open_existing(const std::filesystem::path& path, Kind kind);

// Opens an existing regular file for reading and writing, neither truncated nor moved: to judge
// what it holds and then write it where it is.
std::expected<OpenFile, std::error_code> open_for_rewrite(const std::filesystem::path& path);

// A reader over a second handle of `file` (opened with read access), sharing its position.
std::expected<FileReader, std::error_code> reader_of(OpenFile& file);

// Exchanges the files at two paths in one step, each path holding a file throughout. Fails with
// std::errc::not_supported (generic category) where the system or the file system cannot.
std::expected<void, std::error_code> exchange(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `path` itself (no link followed) names the file that `file` has open.
bool names(OpenFile& file, const std::filesystem::path& path);

// Holds, for reading and removing, a file left beside a target that no writer holds; an error when
// a writer holds it, or it is no regular file.
std::expected<OpenFile, std::error_code> hold_leftover(const std::filesystem::path& path);

// Removes the held file at `path`, and only that file: not one that took its name meanwhile.
void remove_held(OpenFile& held, const std::filesystem::path& path) noexcept;

// Moves `from` to `to` unless something is at `to`. Fails with std::errc::file_exists (generic
// category) when something is, with std::errc::not_supported (generic category) where the file
// system can make no such move, and otherwise with the system's error.
std::expected<void, std::error_code> move_without_replacing(const std::filesystem::path& from,
                                                            const std::filesystem::path& to);

// Moves `from` to `to`, replacing what is there.
std::expected<void, std::error_code> move_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

// Makes a move into the folder of `target` durable, where the system needs telling.
void sync_folder(const std::filesystem::path& target);

// Removes a file; a failure is not reported.
void remove_file(const std::filesystem::path& path) noexcept;

// A folder's hold (FolderHold) and its release.
std::expected<std::intptr_t, std::error_code> hold_folder(const std::filesystem::path& folder);
void release_folder(std::intptr_t handle) noexcept;

}  // namespace vesk::platform::detail
