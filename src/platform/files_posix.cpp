// The steps of files_system.hpp that every POSIX system has, and the readers and names of
// files.hpp that stand on them; what only Linux has is in files_linux.cpp.
#include "platform/files.hpp"
#include "platform/files_system.hpp"
#include "platform/posix_common.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

namespace vesk::platform {

using detail::Fd;
using detail::last_error;
using detail::open_retrying;
using detail::os_error;
using detail::write_all;

namespace {

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

mode_t creation_mode(detail::Access access) { return access == detail::Access::usual ? 0666 : 0600; }

std::int64_t nanoseconds(const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

std::optional<FileState> regular_state(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return FileState{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                     static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace

// ---- reading -------------------------------------------------------------------------------

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
    Fd fd(open_retrying(path.c_str(), O_RDONLY));
    if (!fd.valid()) return std::unexpected(last_error());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    FileReader reader(fd.get());
    (void)fd.release();
    return reader;
}

std::expected<FileReader, std::error_code> detail::open_regular(const std::filesystem::path& path,
                                                              void (*between)(const std::filesystem::path&)) {
    // The kind from the name first, so that a device or a pipe is never opened; then again from
    // what was opened, should the name have been given to something else in between. Meanwhile
    // O_NONBLOCK keeps the open of a pipe from waiting for a writer.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file());
    if (between) between(path);
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return std::unexpected(last_error());
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file());
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
    return ReaderAccess::adopt(fd.release());
}

void FileReader::close() noexcept {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

std::expected<std::size_t, std::error_code> detail::read_some(std::intptr_t handle, std::span<std::uint8_t> into) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle), into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::optional<FileState> detail::state_of(std::intptr_t handle) {
    struct stat st;
    if (::fstat(static_cast<int>(handle), &st) != 0) return std::nullopt;
    return regular_state(st);
}

std::optional<FileState> detail::state_at(const std::filesystem::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return regular_state(st);
}

namespace {
// The descriptor of this process that `path` leads to through /dev/fd, /dev/stdout or
// /proc/self/fd, when it does; -1 for another process's descriptor; nothing when it leads through
// none of them.
std::optional<int> descriptor_named(const std::filesystem::path& path) {
    std::filesystem::path at = path;
    for (int hops = 0; hops < 40; ++hops) {
        const std::filesystem::path folder = at.parent_path();
        if (folder.filename() == "fd" && (folder.parent_path().parent_path() == "/proc" || folder == "/dev/fd")) {
            const std::string process = folder.parent_path().filename().string();
            const bool own = folder == "/dev/fd" || process == "self" || process == std::to_string(::getpid());
            const std::string number = at.filename().string();
            if (!own || number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return -1;
            return std::stoi(number);
        }
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec))) return std::nullopt;
        std::filesystem::path next = std::filesystem::read_symlink(at, ec);
        if (ec) return std::nullopt;
        at = next.is_absolute() ? next : folder / next;
    }
    return std::nullopt;
}
}  // namespace

bool names_open_descriptor(const std::filesystem::path& path) { return descriptor_named(path).has_value(); }

// ---- names and identity --------------------------------------------------------------------

bool path_exists(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// ---- writing: the steps files.cpp puts together -----------------------------------------------

namespace detail {

OpenFile::~OpenFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<void, std::error_code> OpenFile::write(std::span<const std::uint8_t> bytes) {
    return write_all(static_cast<int>(handle_), bytes);
}

std::expected<void, std::error_code> OpenFile::sync() {
    // A pipe, a device or a read-only file system has nothing to sync: no failure.
    if (::fsync(static_cast<int>(handle_)) != 0 && errno != EINVAL && errno != EROFS)
        return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> OpenFile::close() {
    return Fd(static_cast<int>(std::exchange(handle_, -1))).close();
}

std::expected<void, std::error_code> OpenFile::truncate() {
    const int fd = static_cast<int>(handle_);
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(last_error());
    return {};
}

bool is_permission_error(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

std::expected<void, std::error_code> check_name(const std::filesystem::path&) { return {}; }

std::expected<Kind, std::error_code> inspect(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Kind::missing;
        return std::unexpected(last_error());
    }
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (S_ISBLK(st.st_mode)) return Kind::block;
    return S_ISREG(st.st_mode) ? Kind::regular : Kind::other;
}

std::expected<void, std::error_code> check_may_write(const std::filesystem::path& path) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> check_may_replace(const std::filesystem::path& path) {
    if (auto writable = check_may_write(path); !writable) return writable;
    // In a sticky folder only the file's owner, the folder's owner or a privileged user may move
    // it away; the last is seen only when the move is tried.
    struct stat file, folder;
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    if (::lstat(path.c_str(), &file) != 0 || ::stat(parent.c_str(), &folder) != 0) return {};
    const uid_t me = ::geteuid();
    if ((folder.st_mode & S_ISVTX) && me != 0 && file.st_uid != me && folder.st_uid != me)
        return std::unexpected(os_error(EPERM));
    return {};
}

std::expected<OpenFile, std::error_code> create_exclusive(const std::filesystem::path& path, Access access) {
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, creation_mode(access));
    if (fd < 0) return std::unexpected(last_error());
    return OpenFile(fd);
}

std::expected<OpenFile, std::error_code> create_temporary_file(const std::filesystem::path& path, Access access) {
    auto file = create_exclusive(path, access);
    if (!file && file.error() == std::errc::file_exists)
        return std::unexpected(std::make_error_code(std::errc::file_exists));
    if (!file) return file;
    // Locked for as long as it is open. Between creating and locking, another run's clean-up
    // may have taken the file away: keep it only when the name still leads to it.
    const int fd = static_cast<int>(file->handle());
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        // Locked already: another run's clean-up holds it. Any other refusal (a file system
        // without locks) is the write's failure, and the file goes.
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && same_inode(held, named))
            ::unlink(path.c_str());
        if (code == EWOULDBLOCK) return std::unexpected(std::make_error_code(std::errc::file_exists));
        return std::unexpected(os_error(code));
    }
    const bool ours = ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && same_inode(held, named);
    if (!ours) return std::unexpected(std::make_error_code(std::errc::file_exists));
    return file;
}

std::expected<void, std::error_code> set_access(OpenFile& file, Access access, const std::filesystem::path& replaced) {
    const int fd = static_cast<int>(file.handle());
    if (access == Access::owner_only && ::fchmod(fd, 0600) != 0)  // whatever the umask left of it
        return std::unexpected(last_error());
    if (access == Access::as_replaced) {
        struct stat st;
        if (::stat(replaced.c_str(), &st) != 0) return std::unexpected(last_error());
        // Ownership can only be kept by a privileged process; the mode can always be.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) { /* keep our own ownership */ }
        if (::fchmod(fd, st.st_mode & 07777) != 0) return std::unexpected(last_error());
    }
    return {};
}

std::expected<OpenFile, std::error_code> open_existing(const std::filesystem::path& path, Kind kind) {
    // One of this process's own descriptors (standard output) is written through itself, where
    // what was written to it before ends: a new open of a redirected file would start again at
    // its beginning, over the lines before.
    if (const auto own = descriptor_named(path); own && *own >= 0) {
        const int fd = ::fcntl(*own, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return std::unexpected(last_error());
        return OpenFile(fd);
    }
    const int fd = open_retrying(path.c_str(), kind == Kind::regular ? O_WRONLY | O_TRUNC : O_WRONLY);
    if (fd < 0) return std::unexpected(last_error());
    return OpenFile(fd);
}

namespace {
// A regular file opened with `flags` and O_NONBLOCK (so that a pipe put at the name meanwhile cannot
// keep the open waiting), which is then turned off; anything else is not_regular_file().
std::expected<Fd, std::error_code> open_regular_file(const std::filesystem::path& path, int flags) {
    Fd fd(open_retrying(path.c_str(), flags | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(last_error());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file());
    const int set = ::fcntl(fd.get(), F_GETFL);
    if (set < 0 || ::fcntl(fd.get(), F_SETFL, set & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
    return fd;
}
}  // namespace

std::expected<OpenFile, std::error_code> open_for_rewrite(const std::filesystem::path& path) {
    auto fd = open_regular_file(path, O_RDWR);
    if (!fd) return std::unexpected(fd.error());
    return OpenFile(fd->release());
}

std::expected<FileReader, std::error_code> reader_of(OpenFile& file) {
    const int fd = ::fcntl(static_cast<int>(file.handle()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(last_error());
    return ReaderAccess::adopt(fd);
}

bool names(OpenFile& file, const std::filesystem::path& path) {
    struct stat held, named;
    return ::fstat(static_cast<int>(file.handle()), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           same_inode(held, named);
}

std::expected<FileReader, std::error_code> open_aside(const std::filesystem::path& path) {
    auto fd = open_regular_file(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) {
        if (fd.error() == std::error_code(ELOOP, std::system_category())) return std::unexpected(not_regular_file());
        return std::unexpected(fd.error());
    }
    return ReaderAccess::adopt(fd->release());
}

std::expected<OpenFile, std::error_code> hold_leftover(const std::filesystem::path& path) {
    auto fd = open_regular_file(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) return std::unexpected(fd.error());
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(last_error());  // a writer is at work
    return OpenFile(fd->release());
}

void remove_held(OpenFile& held, const std::filesystem::path& path) noexcept {
    // Only the file that is held, not one that took its name meanwhile.
    if (names(held, path)) ::unlink(path.c_str());
}

std::expected<void, std::error_code> move_replacing(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

void sync_folder(const std::filesystem::path& target) {
    // A folder that cannot be synced is no failure.
    const std::filesystem::path folder = target.parent_path();
    Fd dir(open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.valid()) ::fsync(dir.get());
}

void remove_file(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

std::expected<std::intptr_t, std::error_code> hold_folder(const std::filesystem::path& folder) {
    Fd fd(open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) return std::unexpected(last_error());
    // A lock on the open folder, released by the system when the process ends however it ends.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::unexpected(held_elsewhere());
        if (errno != EINTR) return std::unexpected(last_error());
    }
    return fd.release();
}

void release_folder(std::intptr_t handle) noexcept { ::close(static_cast<int>(handle)); }

}  // namespace detail

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(ec);
    // create_directories is content with an existing path of any kind; a file is not a folder.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
    return {};
}

}  // namespace vesk::platform
