// Another program at work on a file, as the tests need one: a run of this program holding the
// temporary file it writes, or any program that has the file open for writing. Each lasts as
// long as the value returned.
#pragma once

#include <filesystem>
#include <functional>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vesk::test {

// What another program holds, let go when dropped; false when it could not be taken.
class Held {
public:
    Held(bool taken, std::function<void()> release) : taken_(taken), release_(std::move(release)) {}
    Held(Held&& other) noexcept : taken_(other.taken_), release_(std::exchange(other.release_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (release_) release_();
    }
    explicit operator bool() const { return taken_; }

private:
    bool taken_;
    std::function<void()> release_;
};

#ifdef _WIN32

// As a writer holds its temporary: write and delete access, shared for reading and deletion.
inline Held hold_as_temporary(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return Held(h != INVALID_HANDLE_VALUE, [h] { if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h); });
}

// A handle with write access that shares its removal, so that the file can still be moved aside.
inline Held open_for_writing_elsewhere(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return Held(h != INVALID_HANDLE_VALUE, [h] { if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h); });
}

#else

// As a writer holds its temporary: open, under an exclusive lock.
inline Held hold_as_temporary(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    return Held(locked, [fd] { if (fd >= 0) ::close(fd); });
}

// Another process, holding the file open for writing until told to end.
inline Held open_for_writing_elsewhere(const std::filesystem::path& path) {
    int ready[2], go[2];
    if (::pipe(ready) != 0) return Held(false, {});
    if (::pipe(go) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return Held(false, {});
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go[1]);
        ::close(ready[0]);
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        const char c = fd >= 0 ? 'y' : 'n';
        (void)::write(ready[1], &c, 1);
        char end;
        (void)::read(go[0], &end, 1);  // until the other end closes
        if (fd >= 0) ::close(fd);
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(ready[1]);
    char c = 'n';
    if (pid < 0 || ::read(ready[0], &c, 1) != 1) c = 'n';
    ::close(ready[0]);
    return Held(c == 'y', [pid, go = go[1]] {
        ::close(go);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    });
}

#endif

}  // namespace vesk::test
