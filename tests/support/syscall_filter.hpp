// Makes chosen system calls fail in the calling process from now on, as a system or file system
// without them would: a seccomp filter, which cannot be lifted, so only for a child process.
// Linux only.
#pragma once

#ifdef __linux__
#include <fcntl.h>
#include <linux/audit.h>
#include <sys/syscall.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace vesk::test {

struct FailingCall {
    unsigned number;  // __NR_... of this architecture
    int error;        // the errno it fails with
};

#if defined(__x86_64__)
// Installs `rules` behind the check that a call is of this architecture's numbering (others pass
// untouched), with the call's number loaded; what the rules let through is allowed.
inline bool install_filter(const std::vector<sock_filter>& rules) {
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    filter.insert(filter.end(), rules.begin(), rules.end());
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

inline sock_filter fail_with(int error) {
    return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA));
}
#endif

// False where no filter can be installed (or on an architecture the filter is not written for).
inline bool fail_system_calls(std::initializer_list<FailingCall> calls) {
#if defined(__x86_64__)
    std::vector<sock_filter> rules;
    for (const FailingCall& call : calls) {
        rules.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.number, 0, 1));
        rules.push_back(fail_with(call.error));
    }
    return install_filter(rules);
#else
    (void)calls;
    return false;
#endif
}

// Makes every open that would create a file (openat with O_CREAT) fail with `error`, as a full disk
// (ENOSPC), a file system out of inodes (also ENOSPC), a quota (EDQUOT) or a failing disk (EIO)
// make it; opens of existing files pass. False where no filter can be installed.
inline bool fail_creating_files(int error) {
#if defined(__x86_64__)
    return install_filter({
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the flags, low half
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1),
        fail_with(error),
    });
#else
    (void)error;
    return false;
#endif
}

}  // namespace vesk::test
#endif  // __linux__
