// The steps of files_system.hpp that only Linux has: a read lease that tells whether a file is
// open for writing, and renameat2's exchange of two names and its move that refuses to replace.
#include "platform/files_system.hpp"
#include "platform/posix_common.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace vesk::platform::detail {

bool being_written(std::intptr_t handle) {
    // A read lease is refused (EAGAIN) while any descriptor has the file open for writing; it is
    // given up at once. Where leases are not to be had (another user's file, a file system
    // without them), nothing can be told.
    const int fd = static_cast<int>(handle);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    return errno == EAGAIN;
}

std::expected<void, std::error_code> exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return std::unexpected(std::make_error_code(std::errc::not_supported));
    return std::unexpected(last_error());
}

std::expected<void, std::error_code> move_without_replacing(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) {
    auto refused = [](int code) {
        if (code == EEXIST) return std::make_error_code(std::errc::file_exists);
        if (code == EPERM || code == ENOTSUP) return std::make_error_code(std::errc::not_supported);
        return os_error(code);
    };
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(refused(errno));
    // The file system has no rename without replacement: a hard link does the same.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(refused(errno));
    ::unlink(from.c_str());
    return {};
}

}  // namespace vesk::platform::detail
