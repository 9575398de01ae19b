// What each system supplies for reading and writing files: the steps that files.cpp puts
// together into bounded reads, exclusive creation and replacement. One implementation per
// system, in files_posix.cpp and files_windows.cpp; not for use outside the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace vesk::platform::detail {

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
    other,  // a device, a pipe or a socket: written where it is
};

// An error for a name that no file may take on this system (Windows' device names).
std::expected<void, std::error_code> check_name(const std::filesystem::path& path);

// What `path` leads to; a directory, or a path whose kind cannot be read, is an error.
std::expected<Kind, std::error_code> inspect(const std::filesystem::path& path);

// An error when the user may not write the existing file at `path`.
std::expected<void, std::error_code> check_may_write(const std::filesystem::path& path);

// Creates the file at `path`, failing when anything is there (a dangling link too).
std::expected<OpenFile, std::error_code> create_exclusive(const std::filesystem::path& path, Access access);

// Creates a temporary file at `path` as create_exclusive does, held for as long as it is open so
// that remove_if_abandoned leaves it alone, and still movable into place while open. Fails with
// std::errc::file_exists (generic category) when the name is taken or was lost at once to
// another run's clean-up: another name may do.
std::expected<OpenFile, std::error_code> create_temporary_file(const std::filesystem::path& path, Access access);

// Gives a file made with `access` what it asks for beyond creation: owner-only whatever the
// umask, or the owner and mode of the file at `replaced`.
std::expected<void, std::error_code> set_access(OpenFile& file, Access access, const std::filesystem::path& replaced);

// Opens an existing file, pipe or device for writing; a regular file is truncated.
std::expected<OpenFile, std::error_code> open_existing(const std::filesystem::path& path, Kind kind);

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

// Removes the temporary file at `path` unless a writer holds it, or it is no regular file.
void remove_if_abandoned(const std::filesystem::path& path) noexcept;

}  // namespace vesk::platform::detail
