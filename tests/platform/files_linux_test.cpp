// What only Linux does, or lets a test force: system calls made to fail as a file system without
// them would fail them (a system call filter), renameat2's exchange, the names of open
// descriptors under /proc, and the state of a waiting process.
#ifdef __linux__

#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "platform/judged_replacement.hpp"
#include "support/access.hpp"
#include "support/child.hpp"
#include "support/process.hpp"
#include "support/replacing.hpp"
#include "support/syscall_filter.hpp"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using judged::names_in;
using test::in_child;
using test::read_text;
using test::TempDir;
using test::write_text;

const std::string BIG(100000, 'n');

// The state letter of process `pid` as /proc shows it (S: waiting for an event, R: running or
// about to, Z: ended), '?' when it cannot be read.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto name_end = text.rfind(')');  // the name in parentheses may hold anything
    return name_end != std::string::npos && name_end + 2 < text.size() ? text[name_end + 2] : '?';
}

// A pipe is not opened at all, not even without waiting: the open would let a writer that waits
// in its own open of the pipe go on, into a pipe that nobody reads. The writer here still waits
// once open_regular has refused the pipe; a wake-up would have taken it out of the waiting state
// (S) at once. It goes on only when the pipe is opened here.
TEST(FileReader, OpenRegularLeavesAWriterOfAPipeWaiting) {
    TempDir dir;
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        ::_exit(fd >= 0 && ::write(fd, "w", 1) == 1 ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    // The writer has nothing else to wait for than a reader of the pipe.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process_state(writer) != 'S' && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
    const char before = process_state(writer);

    auto reader = FileReader::open_regular(fifo);
    const char after = process_state(writer);
    EXPECT_EQ(reader ? std::error_code() : reader.error(), not_regular_file());
    EXPECT_EQ(before, 'S') << "the writer never came to wait in its open";
    EXPECT_EQ(after, 'S') << "the writer was let go on";

    char marker = 0;
    if (after == 'S') {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        pollfd readable{fd, POLLIN, 0};
        if (fd >= 0 && ::poll(&readable, 1, 20000) == 1 && ::read(fd, &marker, 1) != 1) marker = 0;
        if (fd >= 0) ::close(fd);
    }
    if (marker != 'w') ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_EQ(marker, 'w') << "the writer did not get through once the pipe was opened";
}

// Where the file system has no rename that refuses to replace (renameat2 says EINVAL), a hard
// link takes its place, and where it has no hard links either, the file is created directly:
// either way the whole content, exactly one of racing writers, a later writer refused,
// owner-only access, and no temporary left.
TEST(CreateNewFile, WithoutAnExclusiveRenameAHardLinkOrADirectWriteDoesTheSame) {
    for (bool links : {false, true}) {
        SCOPED_TRACE(links ? "no exclusive rename, no hard links" : "no exclusive rename");
        TempDir dir;
        constexpr int NO_FILTER = 77, NOT_REFUSED = 100, FAILED = 101;
        const int status = in_child([&] {
            if (!test::refuse_exclusive_rename(links)) return NO_FILTER;
            std::vector<std::future<std::expected<void, std::error_code>>> writers;
            for (char c : std::string("abcdefgh"))
                writers.push_back(std::async(std::launch::async, [&, c] {
                    return create_new_file(dir / "id", as_bytes(std::string(10000, c)));
                }));
            int winners = 0;
            for (auto& w : writers) {
                auto made = w.get();
                if (!made && made.error() != std::errc::file_exists) return FAILED;
                winners += made.has_value();
            }
            auto again = create_new_file(dir / "id", as_bytes("again"));
            return again || again.error() != std::errc::file_exists ? NOT_REFUSED : winners;
        });
        if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
        EXPECT_EQ(status, 1) << "the number of winners; " << NOT_REFUSED << ": a later write was not refused; "
                             << FAILED << ": a write failed";
        const std::string content = read_text(dir / "id");
        ASSERT_EQ(content.size(), 10000u);
        EXPECT_EQ(content, std::string(10000, content[0]));
        EXPECT_TRUE(test::owner_only(dir / "id"));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"id"});
    }
}

// Where new files are refused for want of permission (EACCES, or EPERM as a folder marked
// immutable gives), the file there is judged through the handle that rewrites it: a key is kept.
TEST(ReplaceFile, TheInPlaceRewriteJudgesWhatItRewrites) {
    for (const int error : {EACCES, EPERM}) {
        SCOPED_TRACE(error);
        TempDir dir;
        write_text(dir / "key", "secret key");
        write_text(dir / "p.bin", "proof, old");
        constexpr int NO_FILTER = 77;
        const int status = in_child([&] {
            if (!test::fail_creating_files(error)) return NO_FILTER;
            auto over_a_key = replace_file(dir / "key", as_bytes("proof, new"), proof_only);
            if (over_a_key || over_a_key.error() != refused_replacement()) return 1;
            {
                // Another writer of the proof: refused until it is done.
                const int writer = ::open((dir / "p.bin").c_str(), O_WRONLY | O_APPEND);
                auto while_written = replace_file(dir / "p.bin", as_bytes("proof, new"), proof_only);
                ::close(writer);
                if (while_written || while_written.error() != being_written_elsewhere()) return 3;
            }
            return replace_file(dir / "p.bin", as_bytes("proof, new"), proof_only) ? 0 : 2;
        });
        if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_text(dir / "key"), "secret key");
        EXPECT_EQ(read_text(dir / "p.bin"), "proof, new");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"key", "p.bin"}));
    }
}

// Replaces p.bin ("proof, old") with `content` in a child process whose system calls `fail()`
// has made fail with `error`: the write reports that error, and the old file is left as it was,
// with nothing beside it; `may_replace` judges what is there. Skips the test where no system call filter can be installed.
template <class Fail>
void expect_refused_write_keeps_the_old_file(Fail fail, int error, std::string_view content,
                                             const Judge& may_replace = {}) {
    TempDir dir;
    write_text(dir / "p.bin", "proof, old");
    constexpr int NO_FILTER = 77;
    const int status = in_child([&] {
        if (!fail()) return NO_FILTER;
        auto written = replace_file(dir / "p.bin", as_bytes(content), may_replace);
        return !written && written.error() == std::error_code(error, std::system_category()) ? 0 : 1;
    });
    if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(dir / "p.bin"), "proof, old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.bin"});
}

// An exchange that fails for a reason of its own (an I/O error) is reported, and nothing else is
// tried: the old file stays where it is, and nothing is left beside it.
TEST(ReplaceFile, AFailedExchangeIsReported) {
    const auto fail_exchanges = [] {
#if defined(__x86_64__)
        return test::install_filter({
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),  // the flags
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
            test::fail_with(EIO),
        });
#else
        return false;
#endif
    };
    expect_refused_write_keeps_the_old_file(fail_exchanges, EIO, "proof, new", proof_only);
}

// Files that keep appearing at the path, each judged replaceable and moved aside, until the
// write gives up, or until one that may not be replaced appears and the write refuses: none of
// them is lost, each is back at the path or told as left aside.
TEST(ReplaceFile, FilesThatKeepAppearingAreAllKept) {
    constexpr int NEVER = -1;
    for (const int refused_at : {NEVER, 2}) {
        SCOPED_TRACE(refused_at);
        TempDir dir;
        const fs::path target = dir / "p.bin";
        constexpr int NO_FILTER = 77;
        const int status = in_child([&] {
            if (!test::refuse_exclusive_rename(false)) return NO_FILTER;
            int made = 0;
            std::vector<std::string> appeared;
            std::vector<fs::path> left;
            WriteOptions options;
            options.may_replace = proof_only;
            options.left_aside = &left;
            options.before_move = [&] {
                const int k = made++;
                appeared.push_back(k == refused_at ? "a key " + std::to_string(k) : "proof " + std::to_string(k));
                write_text(dir / "new", appeared.back());
                ::rename((dir / "new").c_str(), target.c_str());
            };
            auto written = replace_file(target, as_bytes("proof, mine"), options);
            if (written) return 1;
            if (refused_at == NEVER ? written.error() != std::errc::file_exists : made != refused_at + 1) return 2;
            // Every file that appeared is in the folder: at the path, or aside and told.
            std::set<std::string> contents;
            for (const auto& name : names_in(dir.path())) contents.insert(read_text(dir / name));
            for (const std::string& content : appeared)
                if (!contents.contains(content)) return 3;
            if (contents.contains("proof, mine") || left.size() + 1 != names_in(dir.path()).size()) return 4;
            return 0;
        });
        if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
        EXPECT_EQ(status, 0);
    }
}

// A failure to make the temporary file other than the folder's permissions (a full disk, no
// inode, a quota, a failing disk) is reported, and the old file is left as it was: never cut
// short by a write in place.
TEST(ReplaceFile, NoTemporaryForAnyOtherReasonLeavesTheOldFile) {
    for (const int error : {ENOSPC, EDQUOT, EIO}) {
        SCOPED_TRACE(error);
        expect_refused_write_keeps_the_old_file([&] { return test::fail_creating_files(error); }, error, BIG);
    }
}

// Where locks are refused (a file system without them), a write says what failed and leaves no
// temporary file behind, and the old file as it was.
TEST(ReplaceFile, WithoutLocksTheWriteSaysWhyAndLeavesNothing) {
    expect_refused_write_keeps_the_old_file([] { return test::fail_system_calls({{__NR_flock, ENOLCK}}); }, ENOLCK,
                                            "proof, new");
}

// A path through the system's names of open descriptors (/dev/fd/N, /proc/self/fd/N,
// /dev/stdout) is written where it leads, a pipe or a file already open, never replaced.
TEST(ReplaceFile, AnOpenDescriptorIsWrittenWhereItLeads) {
    TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_TRUE(names_open_descriptor("/dev/stdout"));
    EXPECT_FALSE(names_open_descriptor(dir / "fd"));
    ASSERT_TRUE(replace_file("/proc/self/fd/" + std::to_string(ends[1]), as_bytes("to the pipe")));
    ::close(ends[1]);
    char got[32] = {};
    EXPECT_EQ(::read(ends[0], got, sizeof got), 11);
    EXPECT_EQ(std::string(got), "to the pipe");
    ::close(ends[0]);
    write_text(dir / "redirected", "");
    const int fd = ::open((dir / "redirected").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const auto before = file_id(dir / "redirected");
    EXPECT_TRUE(replace_file("/dev/fd/" + std::to_string(fd), as_bytes("to the file")));
    ::close(fd);
    EXPECT_EQ(read_text(dir / "redirected"), "to the file");
    EXPECT_EQ(file_id(dir / "redirected"), before);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"redirected"});
}

}  // namespace
}  // namespace vesk::platform

#endif  // __linux__
