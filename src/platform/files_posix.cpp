#include "platform/files.hpp"
#include "platform/posix_common.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::platform {

using detail::Fd;
using detail::last_error;
using detail::open_retrying;
using detail::write_all;

namespace {

std::error_code os_error(int code) { return {code, std::system_category()}; }

// Writes and syncs; the descriptor stays open (and its lock held).
std::expected<void, std::error_code> write_synced(const Fd& fd, std::span<const std::uint8_t> content) {
    if (auto w = write_all(fd.get(), content); !w) return w;
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return std::unexpected(last_error());
    return {};
}

// Follows symbolic links from `path` to the path they finally name, which need not exist.
std::expected<std::filesystem::path, std::error_code> resolve_links(std::filesystem::path path) {
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops >= 40) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
        std::error_code ec;
        std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec) return std::unexpected(ec);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

constexpr std::string_view TEMP_MARK = ".tmp-";
constexpr std::size_t TEMP_DIGITS = 12;

// "." + the target's name + ".tmp-": what every temporary name of `target` starts with.
std::string temp_prefix(const std::filesystem::path& target) {
    std::string prefix(1, '.');
    prefix.append(target.filename().native()).append(TEMP_MARK);
    return prefix;
}

// A fresh name beside `target` for writing the new content first.
std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    std::random_device noise;
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = temp_prefix(target);
    for (int i = 0; i < 3; ++i) {
        auto r = noise();
        for (int d = 0; d < 4; ++d, r >>= 4) name += digits[r & 0x0f];
    }
    return target.parent_path() / name;
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + TEMP_DIGITS || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary files of `target` that no writer holds locked: those of runs that
// ended before they could rename them. Failures change nothing and are not reported.
void remove_stale_temporaries(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    const std::string prefix = temp_prefix(target);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temp_name(entry->d_name, prefix)) continue;
        const std::filesystem::path temp = folder / entry->d_name;
        Fd fd(open_retrying(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        struct stat held, named;
        if (!fd.valid() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a writer is still at work
        // Only the file that is locked now, not one that took its name meanwhile.
        if (::lstat(temp.c_str(), &named) == 0 && same_inode(held, named)) ::unlink(temp.c_str());
    }
    ::closedir(dir);
}

// A new temporary file beside `target`, created with `mode` and locked for as long as the
// descriptor is open. Fails with the error of creating it.
std::expected<std::pair<Fd, std::filesystem::path>, std::error_code> create_temporary(
    const std::filesystem::path& target, mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temp = temp_sibling(target);
        Fd fd(open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return std::unexpected(last_error());
        }
        // Between creating and locking, another run's clean-up may have taken the file away:
        // keep it only when the name still leads to it.
        struct stat held, named;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &held) == 0 &&
            ::lstat(temp.c_str(), &named) == 0 && same_inode(held, named))
            return std::pair{std::move(fd), std::move(temp)};
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Makes a rename in `target`'s folder durable; a folder that cannot be synced is no failure.
void sync_folder(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    Fd dir(open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.valid()) ::fsync(dir.get());
}

// Moves `temp` to `target` unless something is there. Falls back to a hard link where the file
// system has no rename without replacement. EEXIST when `target` exists; other errors as the
// system gives them, with ENOTSUP or EPERM meaning that neither way is supported.
int move_without_replacing(const std::filesystem::path& temp, const std::filesystem::path& target) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    if (::link(temp.c_str(), target.c_str()) != 0) return errno;
    ::unlink(temp.c_str());
    return 0;
}

// Creates `path` exclusively with `mode` and writes it directly: where no temporary file can be
// made beside it (a name too long for the suffix), or the file system can neither rename without
// replacing nor link.
std::expected<void, std::error_code> create_directly(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content, mode_t mode) {
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode));
    if (!fd.valid()) return std::unexpected(last_error());
    auto done = write_synced(fd, content);
    if (done) done = fd.close();
    if (!done) ::unlink(path.c_str());
    return done;
}

// Truncates and writes an existing file, pipe or device where it is.
std::expected<void, std::error_code> write_in_place(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> content, bool sync) {
    Fd fd(open_retrying(target.c_str(), O_WRONLY | O_TRUNC));
    if (!fd.valid()) return std::unexpected(last_error());
    if (auto done = sync ? write_synced(fd, content) : write_all(fd.get(), content); !done) return done;
    return fd.close();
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

std::expected<FileReader, std::error_code> FileReader::open_regular(const std::filesystem::path& path) {
    // The kind from the name first, so that a device or a pipe is never opened; then again from
    // what was opened, should the name have been given to something else in between. Meanwhile
    // O_NONBLOCK keeps the open of a pipe from waiting for a writer.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file());
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return std::unexpected(last_error());
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file());
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
    FileReader reader(fd.get());
    (void)fd.release();
    return reader;
}

void FileReader::close() noexcept {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

std::expected<void, std::error_code> FileReader::read_up_to(std::vector<std::uint8_t>& out, std::size_t size) {
    // The buffer grows with what arrives, so a large `size` costs nothing unless the bytes come.
    constexpr std::size_t CHUNK = 64 * 1024;
    std::size_t used = out.size();
    while (used < size) {
        if (out.size() == used) out.resize(std::min(size, std::max(used * 2, used + CHUNK)));
        ssize_t n = ::read(static_cast<int>(handle_), out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.resize(used);
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return {};
}

// ---- names and identity --------------------------------------------------------------------

bool path_exists(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && same_inode(sa, sb);
}

// ---- writing -------------------------------------------------------------------------------

std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content) {
    // Refuse early what is there already (a dangling link too); the move below refuses it again
    // should it appear meanwhile.
    if (path_exists(path)) return std::unexpected(std::make_error_code(std::errc::file_exists));
    remove_stale_temporaries(path);
    auto temp = create_temporary(path, 0600);
    if (!temp) return create_directly(path, content, 0600);
    auto& [fd, temp_path] = *temp;
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::unlink(temp_path.c_str());
        return std::unexpected(ec);
    };
    if (::fchmod(fd.get(), 0600) != 0) return fail(last_error());  // whatever the umask left of it
    if (auto done = write_synced(fd, content); !done) return fail(done.error());
    const int moved = move_without_replacing(temp_path, path);
    if (moved == 0) {
        sync_folder(path);
        return {};
    }
    if (moved == EEXIST) return fail(std::make_error_code(std::errc::file_exists));
    if (moved == EPERM || moved == ENOTSUP) {
        ::unlink(temp_path.c_str());
        return create_directly(path, content, 0600);
    }
    return fail(os_error(moved));
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content) {
    auto resolved = resolve_links(path);
    if (!resolved) return std::unexpected(resolved.error());
    const std::filesystem::path& target = *resolved;

    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return std::unexpected(last_error());
    if (exists && S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    // A device, a pipe or a socket cannot be renamed over: write to it in place.
    if (exists && !S_ISREG(st.st_mode)) return write_in_place(target, content, false);
    // A file that may not be written keeps its content, as an in-place write would.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return std::unexpected(last_error());

    remove_stale_temporaries(target);
    // A new file gets the usual mode (0666 less the umask); a replaced one keeps its own.
    auto temp = create_temporary(target, exists ? 0600 : 0666);
    if (!temp) {
        // No temporary file beside it (a folder the user may not write, a name too long for the
        // suffix): the file is written where it is, as a plain write would.
        return exists ? write_in_place(target, content, true) : create_directly(target, content, 0666);
    }
    auto& [fd, temp_path] = *temp;
    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::unlink(temp_path.c_str());
        return std::unexpected(ec);
    };
    if (exists) {
        // Ownership can only be kept by a privileged process; the mode can always be.
        if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) { /* keep our own ownership */ }
        if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(last_error());
    }
    if (auto done = write_synced(fd, content); !done) return fail(done.error());
    // The lock is held until the new content is in place.
    if (::rename(temp_path.c_str(), target.c_str()) != 0) return fail(last_error());
    sync_folder(target);
    return {};
}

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
