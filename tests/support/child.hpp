// Runs a piece of a test in a child process, where it may change what cannot be changed back
// (a process limit, a system call filter, signal handlers) without touching the test's process.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::test {

// Runs `work` in a child process and returns its exit status (-1 when a signal ended it).
template <class Work>
int in_child(Work work) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(work());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vesk::test
#endif
