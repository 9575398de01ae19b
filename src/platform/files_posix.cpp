#include "platform/files.hpp"
#include "platform/posix_common.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

namespace vesk::platform {

using detail::Fd;
using detail::last_error;
using detail::open_retrying;
using detail::write_all;

namespace {

// Writes, syncs and closes `fd`; the first failure wins.
std::expected<void, std::error_code> finish_file(Fd& fd, std::span<const std::uint8_t> content) {
    if (auto w = write_all(fd.get(), content); !w) return w;
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) return std::unexpected(last_error());
    return fd.close();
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

// A name beside `target` that nobody else uses, for writing the new content first.
std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    std::random_device noise;
    static constexpr char digits[] = "0123456789abcdef";
    std::string suffix = ".tmp-";
    for (int i = 0; i < 3; ++i) {
        auto r = noise();
        for (int d = 0; d < 4; ++d, r >>= 4) suffix += digits[r & 0x0f];
    }
    std::string name(1, '.');
    name.append(target.filename().native()).append(suffix);
    return target.parent_path() / name;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::error_code> read_file(const std::filesystem::path& path) {
    Fd fd(open_retrying(path.c_str(), O_RDONLY));
    if (!fd.valid()) return std::unexpected(last_error());
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));

    // The size is a hint only: pipes and files that change while read are read to their end.
    std::vector<std::uint8_t> content(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1
                                                                            : std::size_t{65536});
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(2 * content.size());
        ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::expected<void, std::error_code> create_new_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> content) {
    // O_EXCL also refuses a symbolic link at the path, even one that leads nowhere.
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (!fd.valid()) return std::unexpected(last_error());
    if (auto done = finish_file(fd, content); !done) {
        ::unlink(path.c_str());
        return done;
    }
    return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> content) {
    auto resolved = resolve_links(path);
    if (!resolved) return std::unexpected(resolved.error());
    const std::filesystem::path& target = *resolved;

    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return std::unexpected(last_error());
    if (exists && S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a pipe or a socket cannot be renamed over: write to it in place.
        Fd fd(open_retrying(target.c_str(), O_WRONLY | O_TRUNC));
        if (!fd.valid()) return std::unexpected(last_error());
        if (auto w = write_all(fd.get(), content); !w) return w;
        return fd.close();
    }
    // A file that may not be written keeps its content, as an in-place write would.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return std::unexpected(last_error());

    std::filesystem::path temp;
    int raw_fd = -1;
    for (int attempt = 0; attempt < 16 && raw_fd < 0; ++attempt) {
        temp = temp_sibling(target);
        // A new file gets the usual mode (0666 less the umask); a replaced one keeps its own.
        raw_fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, exists ? 0600 : 0666);
        if (raw_fd < 0 && errno != EEXIST) return std::unexpected(last_error());
    }
    if (raw_fd < 0) return std::unexpected(last_error());
    Fd fd(raw_fd);

    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    };
    if (exists) {
        // Ownership can only be kept by a privileged process; the mode can always be.
        if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) { /* keep our own ownership */ }
        if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail(last_error());
    }
    if (auto done = finish_file(fd, content); !done) return fail(done.error());
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_error());

    // Make the rename itself durable; a folder that cannot be synced is no failure of the write.
    std::filesystem::path folder = target.parent_path();
    Fd dir(open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.valid()) ::fsync(dir.get());
    return {};
}

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(ec);
    // create_directories is content with an existing path of any kind; a file is not a folder.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(ENOTDIR, std::system_category()));
    return {};
}

}  // namespace vesk::platform
