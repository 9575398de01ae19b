// Symbolic links for the tests, which Windows makes only with a privilege (or in its developer
// mode), and mingw's C++ library not at all (nor under wine): where none is made, the parts of a
// test that need one are left out there.
#pragma once

#include <filesystem>
#include <system_error>

namespace vesk::test {

// Makes `link` lead to `target`; false where no link is made on Windows. On POSIX a failure is
// the test's own (an exception).
inline bool symlink_made(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    return !ec;
#else
    std::filesystem::create_symlink(target, link);
    return true;
#endif
}

}  // namespace vesk::test
