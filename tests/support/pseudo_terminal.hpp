// A program run with standard output and standard error on a pseudo terminal of a given width, as
// in a terminal window: the test reads what the terminal was sent. POSIX only.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace vesk::test {

// Runs `binary` with `args` in `cwd` (the current folder when empty), standard input from
// /dev/null, standard error on a new terminal `columns` wide and standard output there too, or
// into /dev/null when not `stdout_too`. `out` holds what the terminal was sent, its "\r\n" line
// ends back as "\n"; `err` stays empty.
inline RunResult run_on_terminal(const std::string& binary, const std::vector<std::string>& args,
                                 unsigned short columns, const std::filesystem::path& cwd = {},
                                 bool stdout_too = true) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pseudo terminal");
    const std::string slave_name = ::ptsname(master);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 50;
    if (::ioctl(master, TIOCSWINSZ, &size) != 0) throw std::runtime_error("cannot size the pseudo terminal");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setsid();
        const int slave = ::open(slave_name.c_str(), O_RDWR);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (slave < 0 || devnull < 0) _exit(127);
        ::dup2(devnull, 0);
        ::dup2(stdout_too ? slave : devnull, 1);
        ::dup2(slave, 2);
        ::close(master);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        _exit(127);
    }
    RunResult result;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) result.out.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EIO once the program's side is closed
    }
    ::close(master);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    for (std::size_t at; (at = result.out.find("\r\n")) != std::string::npos;) result.out.erase(at, 1);
    return result;
}

}  // namespace vesk::test

#endif  // _WIN32
