// The POSIX implementation of the platform layer; the Windows counterparts are in
// platform_windows_test.cpp.
#ifndef _WIN32

#include "platform/files.hpp"
#include "platform/files_system.hpp"
#include "platform/memory.hpp"
#include "platform/random.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "support/child.hpp"
#include "support/process.hpp"
#include "support/syscall_filter.hpp"
#include "support/working_folder.hpp"
#include "platform/judged_replacement.hpp"

namespace vesk::platform {

namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::WorkingFolder;
using test::write_text;

// Makes every write past `bytes` in any file fail (EFBIG), as a full disk would, for as long
// as it lives. Works for root too, unlike permission tricks.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

const std::string BIG(100000, 'n');

using test::in_child;

uid_t stat_uid_of(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

constexpr int CANNOT_DROP = 77;
// Runs `work` in a child that holds no privilege: as nobody when this process is root, whose
// permission checks would otherwise pass everything.
template <class Work>
int unprivileged(Work work) {
    return in_child([&] {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return CANNOT_DROP;
        return work();
    });
}

// A temporary file of `target`'s kind, as a run that was killed leaves it.
fs::path temp_name(const fs::path& target, const std::string& digits) {
    std::string name = ".";
    name.append(target.filename().string()).append(".tmp-").append(digits);
    return target.parent_path() / name;
}

// Makes renameat2 fail with EINVAL in this process from now on, as it does on a file system
// without a rename that refuses to replace; with `links`, hard links fail with EPERM too, as on
// a file system without them. False where no system call filter can be installed.
bool refuse_exclusive_rename(bool links) {
#ifdef __NR_link  // where the system has both link calls (x86-64, the filter's architecture)
    const bool installed = links ? test::fail_system_calls({{__NR_renameat2, EINVAL}, {__NR_link, EPERM}, {__NR_linkat, EPERM}})
                                 : test::fail_system_calls({{__NR_renameat2, EINVAL}});
#else
    const bool installed = false;
#endif
    if (!installed) return false;
    // Without the filter these would fail for the missing file instead.
    const bool renames = ::renameat2(AT_FDCWD, "/nonexistent", AT_FDCWD, "/nonexistent-too", RENAME_NOREPLACE) != 0 &&
                         errno == EINVAL;
    return renames && (!links || (::link("/nonexistent", "/nonexistent-too") != 0 && errno == EPERM));
}

TEST(ReadFile, ReadsUpToItsLimitAndRefusesFolders) {
    TempDir dir;
    std::string content("a\0b\n", 4);
    content += BIG;
    write_text(dir / "f", content);
    auto whole = read_file(dir / "f", content.size() + 1);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(std::string(whole->begin(), whole->end()), content);
    auto head = read_file(dir / "f", 3);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(std::string(head->begin(), head->end()), std::string("a\0b", 3));

    write_text(dir / "empty", "");
    ASSERT_TRUE(read_file(dir / "empty", 10).has_value());
    EXPECT_TRUE(read_file(dir / "empty", 10)->empty());

    auto folder = read_file(dir.path(), 10);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message(), "Is a directory");
    auto missing = read_file(dir / "absent", 10);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

// Endless devices, huge sparse files and pipes are read no further than asked.
TEST(ReadFile, StopsAtTheLimitOnEndlessAndHugeInputs) {
    TempDir dir;
    {
        std::ofstream sparse(dir / "sparse", std::ios::binary);
        sparse.seekp((std::streamoff{1} << 40) - 1);  // 1 TiB, nearly all holes
        sparse.put('x');
    }
    for (const fs::path& path : {fs::path("/dev/zero"), dir / "sparse"}) {
        SCOPED_TRACE(path.string());
        auto bytes = read_file(path, 100001);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
        EXPECT_EQ(bytes->size(), 100001u);
        EXPECT_EQ(std::count(bytes->begin(), bytes->end(), 0), 100001);
    }

    auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer keeps its end open after its bytes: the read must not wait for the end.
    std::promise<void> done_reading;
    auto writer = std::async(std::launch::async, [&] {
        std::ofstream out(fifo, std::ios::binary);
        out << BIG.substr(0, 5000) << std::flush;  // fits the pipe: no write waits for the reader
        done_reading.get_future().wait();
    });
    auto bytes = read_file(fifo, 1000);
    done_reading.set_value();
    writer.get();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), BIG.substr(0, 1000));
}

TEST(FileReader, ReadsOnWhereTheLastReadStopped) {
    TempDir dir;
    write_text(dir / "f", "0123456789");
    auto reader = FileReader::open(dir / "f");
    ASSERT_TRUE(reader.has_value());
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(reader->read_up_to(bytes, 4).has_value());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123");
    ASSERT_TRUE(reader->read_up_to(bytes, 4).has_value());  // already there: nothing read
    ASSERT_TRUE(reader->read_up_to(bytes, 100).has_value());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");

    auto folder = FileReader::open(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

// Only regular files are opened, links followed: a pipe or a device is refused by what the name
// leads to, before any open (an open of a pipe without a writer would wait for ever).
TEST(FileReader, OpenRegularRefusesPipesAndDevicesUnopened) {
    TempDir dir;
    write_text(dir / "f", "0123");
    fs::create_symlink(dir / "f", dir / "link");
    for (const fs::path& path : {dir / "f", dir / "link"}) {
        auto reader = FileReader::open_regular(path);
        ASSERT_TRUE(reader.has_value()) << reader.error().message();
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(reader->read_up_to(bytes, 100).has_value());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123");
    }

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    for (const fs::path& path : {dir / "fifo", dir / "zero", fs::path("/dev/null")}) {
        SCOPED_TRACE(path.string());
        auto opened = std::async(std::launch::async, [&] { return FileReader::open_regular(path); });
        if (opened.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
            std::ofstream release(path);  // a writer lets a waiting open of the pipe go on
            FAIL() << "open_regular waited on the pipe";
        }
        auto reader = opened.get();
        ASSERT_FALSE(reader.has_value());
        EXPECT_EQ(reader.error(), not_regular_file());
        EXPECT_EQ(reader.error().message(), "not a regular file");
    }

    auto folder = FileReader::open_regular(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);
    auto missing = FileReader::open_regular(dir / "absent");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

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

// What was opened is looked at again: a pipe, a folder or a device that took the name after its
// kind was read from it (here in the step between the two that the tests are given) is refused
// as it would have been by its name, so that no pipe opened without waiting is read as a file.
TEST(FileReader, OpenRegularRefusesWhatTookTheNameBeforeTheOpen) {
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
        std::error_code error;  // none: opened
    };
    const Case cases[] = {
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, not_regular_file()},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); },
         std::error_code(EISDIR, std::system_category())},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, not_regular_file()},
        {"another regular file", [](const fs::path& p) { write_text(p, "other"); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_text(dir / "f", "file");
        c.make(dir / "f.other");
        auto reader = detail::open_regular(dir / "f", [](const fs::path& path) {
            fs::remove(path);
            fs::rename(fs::path(path) += ".other", path);
        });
        if (!reader) {
            EXPECT_EQ(reader.error(), c.error);
            continue;
        }
        std::vector<std::uint8_t> content;
        const bool read = reader->read_up_to(content, 8).has_value();
        EXPECT_FALSE(c.error) << "opened, and read " << content.size() << " bytes";
        EXPECT_TRUE(read);
        EXPECT_EQ(std::string(content.begin(), content.end()), "other");
    }
}

TEST(SameFile, FollowsLinksToTheFileItself) {
    TempDir dir;
    write_text(dir / "f", "x");
    write_text(dir / "g", "x");
    fs::create_hard_link(dir / "f", dir / "hard");
    fs::create_symlink("f", dir / "soft");
    fs::create_directory(dir / "d");
    EXPECT_TRUE(same_file(dir / "f", dir / "f"));
    EXPECT_TRUE(same_file(dir / "f", dir / "hard"));
    EXPECT_TRUE(same_file(dir / "soft", dir / "f"));
    EXPECT_TRUE(same_file(dir / "d" / ".." / "f", dir / "f"));
    EXPECT_FALSE(same_file(dir / "f", dir / "g"));
    EXPECT_FALSE(same_file(dir / "f", dir / "absent"));
    EXPECT_FALSE(same_file(dir / "absent", dir / "absent"));
}

TEST(PathExists, AnythingWithMetadataCounts) {
    TempDir dir;
    write_text(dir / "f", "x");
    fs::create_directory(dir / "d");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(path_exists(dir / "f"));
    EXPECT_TRUE(path_exists(dir / "d"));
    EXPECT_TRUE(path_exists(dir / "dangling"));
    EXPECT_FALSE(path_exists(dir / "nowhere"));
    EXPECT_FALSE(path_exists(dir / "nowhere" / "deeper"));
}

TEST(CreateNewFile, WritesOwnerOnlyFileWhateverTheUmask) {
    TempDir dir;
    mode_t old = ::umask(0);
    auto made = create_new_file(dir / "id", as_bytes("secret"));
    ::umask(old);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(read_text(dir / "id"), "secret");
    EXPECT_EQ(mode_of(dir / "id"), 0600u);
}

TEST(CreateNewFile, RefusesEverythingThatExists) {
    TempDir dir;
    write_text(dir / "f", "old");
    fs::create_directory(dir / "d");
    fs::create_symlink(dir / "target", dir / "dangling");
    for (const char* name : {"f", "d", "dangling"}) {
        SCOPED_TRACE(name);
        auto made = create_new_file(dir / name, as_bytes("new"));
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), std::errc::file_exists);
    }
    EXPECT_EQ(read_text(dir / "f"), "old");
    // The link's target must not have been created through the link.
    EXPECT_FALSE(fs::exists(dir / "target"));

    auto no_parent = create_new_file(dir / "absent" / "f", as_bytes("new"));
    ASSERT_FALSE(no_parent.has_value());
    EXPECT_EQ(no_parent.error(), std::errc::no_such_file_or_directory);
}

TEST(CreateNewFile, RemovesThePartFileWhenTheWriteFails) {
    TempDir dir;
    std::expected<void, std::error_code> made;
    {
        FileSizeLimit limit(1000);
        made = create_new_file(dir / "f", as_bytes(BIG));
    }
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), std::errc::file_too_large);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// A run killed while it writes (here by the file-size limit's signal) leaves no file at the
// path, only a temporary file that the next write clears away.
TEST(CreateNewFile, AKilledWriteLeavesNothingAtThePath) {
    TempDir dir;
    const int status = in_child([&] {
        rlimit limit{1000, 1000};
        ::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        (void)create_new_file(dir / "id", as_bytes(BIG));
        return 0;
    });
    ASSERT_EQ(status, -1) << "the write was expected to be killed";
    EXPECT_FALSE(path_exists(dir / "id"));
    ASSERT_EQ(names_in(dir.path()).size(), 1u);

    ASSERT_TRUE(create_new_file(dir / "id", as_bytes("complete")).has_value());
    EXPECT_EQ(read_text(dir / "id"), "complete");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"id"});
}

TEST(CreateNewFile, OfRacingWritersExactlyOneWins) {
    TempDir dir;
    constexpr int WRITERS = 8;
    std::vector<std::future<bool>> writers;
    for (int i = 0; i < WRITERS; ++i)
        writers.push_back(std::async(std::launch::async, [&, i] {
            auto made = create_new_file(dir / "id", as_bytes(std::string(10000, static_cast<char>('a' + i))));
            EXPECT_TRUE(made || made.error() == std::errc::file_exists) << made.error().message();
            return made.has_value();
        }));
    int winners = 0;
    for (auto& w : writers) winners += w.get();
    EXPECT_EQ(winners, 1);
    const std::string content = read_text(dir / "id");
    EXPECT_EQ(content, std::string(10000, content.at(0)));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"id"});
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
            if (!refuse_exclusive_rename(links)) return NO_FILTER;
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
        EXPECT_EQ(mode_of(dir / "id"), 0600u);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"id"});
    }
}

TEST(ReplaceFile, ANewFileTakesTheUmask) {
    for (auto [mask, mode] : {std::pair{mode_t{022}, 0644u}, {mode_t{077}, 0600u}, {mode_t{0}, 0666u}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        const mode_t old = ::umask(mask);
        auto written = replace_file(dir / "proof.bin", as_bytes("p"));
        ::umask(old);
        ASSERT_TRUE(written.has_value()) << written.error().message();
        EXPECT_EQ(mode_of(dir / "proof.bin"), mode);
    }
}

// Temporaries left by killed runs go; one that a writer holds stays, as do files of other names.
TEST(ReplaceFile, RemovesStaleTemporariesButNotOneBeingWritten) {
    TempDir dir;
    const fs::path target = dir / "proof.bin";
    write_text(target, "old");
    write_text(temp_name(target, "0123456789ab"), "stale");
    write_text(temp_name(target, "ffffffffffff"), "stale");
    write_text(temp_name(target, "being-written"), "not ours");  // not 12 hexadecimal digits
    write_text(temp_name(dir / "other.bin", "0123456789ab"), "another target's");
    const fs::path held = temp_name(target, "aaaaaaaaaaaa");
    write_text(held, "in progress");
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    ASSERT_TRUE(replace_file(target, as_bytes("new")).has_value());
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".other.bin.tmp-0123456789ab",
                                                              ".proof.bin.tmp-aaaaaaaaaaaa",
                                                              ".proof.bin.tmp-being-written", "proof.bin"}));
    ::close(fd);
    // Once its writer is gone, the next write to the target clears it; identity files alike.
    ASSERT_TRUE(replace_file(target, as_bytes("newer")).has_value());
    EXPECT_FALSE(fs::exists(held));
    write_text(temp_name(dir / "id.json", "0123456789ab"), "stale");
    ASSERT_TRUE(create_new_file(dir / "id.json", as_bytes("{}")).has_value());
    EXPECT_FALSE(fs::exists(temp_name(dir / "id.json", "0123456789ab")));
}

// A name without a folder, as the default output file is given: its temporaries are looked for
// in the current folder.
TEST(ReplaceFile, RemovesStaleTemporariesOfANameWithoutAFolder) {
    TempDir dir;
    write_text(temp_name(dir / "vesk-proof.bin", "0123456789ab"), "stale");
    write_text(temp_name(dir / "id.json", "ba9876543210"), "stale");
    {
        WorkingFolder here(dir.path());
        ASSERT_TRUE(replace_file("vesk-proof.bin", as_bytes("proof")).has_value());
        ASSERT_TRUE(create_new_file("id.json", as_bytes("{}")).has_value());
    }
    EXPECT_EQ(read_text(dir / "vesk-proof.bin"), "proof");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"id.json", "vesk-proof.bin"}));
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

// A device is written where it is by any user: /dev/null as nobody.
TEST(ReplaceFile, ADeviceIsWrittenByAnyUser) {
    const int status = unprivileged([] {
        return check_writable("/dev/null") && replace_file("/dev/null", as_bytes("discarded")) ? 0 : 1;
    });
    if (status == CANNOT_DROP) GTEST_SKIP() << "cannot drop privileges to nobody";
    EXPECT_EQ(status, 0);
}

// In a folder the user may not write, a file the user may write is still rewritten, in place.
TEST(ReplaceFile, WritesInPlaceWhereNoTemporaryCanBeMade) {
    TempDir dir;
    fs::create_directory(dir / "locked");
    const fs::path target = dir / "locked" / "proof.bin";
    write_text(target, "old");
    fs::permissions(target, fs::perms(0666));
    fs::permissions(dir / "locked", fs::perms(0555));
    fs::permissions(dir.path(), fs::perms(0755));
    const int status = unprivileged([&] {
        auto written = replace_file(target, as_bytes("new content"));
        auto created = replace_file(dir / "locked" / "absent.bin", as_bytes("x"));
        return written && !created && created.error() == std::errc::permission_denied ? 0 : 1;
    });
    if (status == CANNOT_DROP) GTEST_SKIP() << "cannot drop privileges to nobody";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(target), "new content");
    EXPECT_EQ(names_in(dir / "locked"), std::vector<std::string>{"proof.bin"});
    fs::permissions(dir / "locked", fs::perms(0755));
}

// A name too long to take the temporary suffix is still created and replaced, directly: shorter
// content leaves nothing of the longer one before it, and a write that fails leaves no file.
TEST(ReplaceFile, NamesTooLongForATemporaryAreWrittenDirectly) {
    TempDir dir;
    const std::string name(250, 'p');
    ASSERT_TRUE(create_new_file(dir / ("i" + name), as_bytes("id")).has_value());
    EXPECT_EQ(read_text(dir / ("i" + name)), "id");
    EXPECT_EQ(mode_of(dir / ("i" + name)), 0600u);
    ASSERT_TRUE(replace_file(dir / name, as_bytes("first, and longer")).has_value());
    ASSERT_TRUE(replace_file(dir / name, as_bytes("second")).has_value());
    EXPECT_EQ(read_text(dir / name), "second");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);

    FileSizeLimit limit(1000);
    const fs::path too_long = dir / ("n" + name);
    for (const auto& written : {create_new_file(too_long, as_bytes(BIG)), replace_file(too_long, as_bytes(BIG))}) {
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), std::errc::file_too_large);
    }
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

// A file that its user may not write is kept from that user, although the folder would let a
// new file be moved over it. Root may write anything, so the user is nobody where the tests
// run as root.
TEST(ReplaceFile, KeepsAFileItsUserMayNotWrite) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0777));
    const fs::path target = dir / "proof.bin";
    write_text(target, "old");
    fs::permissions(target, fs::perms(0444));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    const int status = unprivileged([&] {
        auto written = replace_file(target, as_bytes("new"));
        return !written && written.error() == std::errc::permission_denied ? 0 : 1;
    });
    if (status == CANNOT_DROP) GTEST_SKIP() << "cannot drop privileges to nobody";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(mode_of(target), 0444u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"proof.bin"});
}

// In one exchange where the file system has it; in two moves, the old file aside first, where it
// has neither exchange nor rename without replacing (hard links stand in for the latter).
TEST(ReplaceFile, ReplacesOnlyWhatItJudgesAtTheMove) {
    {
        TempDir dir;
        EXPECT_EQ(judged_at_the_move(dir.path()), 0) << "by exchange";
    }
    TempDir dir;
    constexpr int NO_FILTER = 77;
    const int status = in_child([&] { return refuse_exclusive_rename(false) ? judged_at_the_move(dir.path()) : NO_FILTER; });
    if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
    EXPECT_EQ(status, 0) << "in two moves";
    // Neither an exchange nor a move that refuses to replace, nor a hard link: the file there is
    // judged through the handle that rewrites it in place.
    TempDir bare;
    EXPECT_EQ(in_child([&] { return refuse_exclusive_rename(true) ? judged_at_the_move(bare.path()) : NO_FILTER; }), 0)
        << "in place";
}

// An exchange that fails for a reason of its own (an I/O error) is reported, and nothing else is
// tried: the old file stays where it is, and nothing is left beside it.
TEST(ReplaceFile, AFailedExchangeIsReported) {
    TempDir dir;
    write_text(dir / "p.bin", "proof, old");
    constexpr int NO_FILTER = 77;
    const int status = in_child([&] {
#if defined(__x86_64__)
        const bool installed = test::install_filter({
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),  // the flags
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
            test::fail_with(EIO),
        });
#else
        const bool installed = false;
#endif
        if (!installed) return NO_FILTER;
        auto written = replace_file(dir / "p.bin", as_bytes("proof, new"), proof_only);
        return !written && written.error() == std::error_code(EIO, std::system_category()) ? 0 : 1;
    });
    if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(dir / "p.bin"), "proof, old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.bin"});
}

// A file that is at the path when the move is refused and gone by the exchange: the write tries
// again, and the new file moves in where nothing is.
TEST(ReplaceFile, AFileGoneBeforeTheExchangeIsNoFailure) {
    TempDir dir;
    const fs::path target = dir / "p.bin";
    WriteOptions options;
    options.may_replace = proof_only;
    bool placed = false;
    options.before_move = [&] {
        if (!std::exchange(placed, true)) write_text(target, "proof, old");
    };
    options.before_exchange = [&] { fs::remove(target); };
    auto written = replace_file(target, as_bytes("proof, new"), options);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(read_text(target), "proof, new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.bin"});
}

// Files that keep appearing at the path, each judged replaceable and moved aside, until the
// write gives up: none of them is lost, each is back at the path or told as left aside.
TEST(ReplaceFile, FilesThatKeepAppearingAreAllKept) {
    TempDir dir;
    const fs::path target = dir / "p.bin";
    constexpr int NO_FILTER = 77;
    const int status = in_child([&] {
        if (!refuse_exclusive_rename(false)) return NO_FILTER;
        int made = 0;
        std::vector<fs::path> left;
        WriteOptions options;
        options.may_replace = proof_only;
        options.left_aside = &left;
        options.before_move = [&] {
            write_text(dir / "new", "proof " + std::to_string(made++));
            ::rename((dir / "new").c_str(), target.c_str());
        };
        auto written = replace_file(target, as_bytes("proof, mine"), options);
        if (written || written.error() != std::errc::file_exists) return 1;
        // Every file that appeared is in the folder: at the path, or aside and told.
        std::set<std::string> contents;
        for (const auto& name : names_in(dir.path())) contents.insert(read_text(dir / name));
        for (int k = 0; k < made; ++k)
            if (!contents.contains("proof " + std::to_string(k))) return 2;
        if (contents.contains("proof, mine") || left.size() + 1 != names_in(dir.path()).size()) return 3;
        return 0;
    });
    if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
    EXPECT_EQ(status, 0);
}

// A file left aside by a run killed in the middle of a replacement: put back where nothing took
// its place, removed once judged replaceable, and otherwise kept, never lost.
TEST(ReplaceFile, WhatAKilledRunLeftAsideIsPutBackOrJudged) {
    {
        TempDir dir;
        EXPECT_EQ(left_aside_put_back_or_judged(dir.path()), 0) << "by exchange";
    }
    TempDir dir;
    constexpr int NO_FILTER = 77;
    const int status =
        in_child([&] { return refuse_exclusive_rename(false) ? left_aside_put_back_or_judged(dir.path()) : NO_FILTER; });
    if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
    EXPECT_EQ(status, 0) << "in two moves";
}

// A failure to make the temporary file other than the folder's permissions (a full disk, no
// inode, a quota, a failing disk) is reported, and the old file is left as it was: never cut
// short by a write in place.
TEST(ReplaceFile, NoTemporaryForAnyOtherReasonLeavesTheOldFile) {
    for (const int error : {ENOSPC, EDQUOT, EIO}) {
        SCOPED_TRACE(error);
        TempDir dir;
        write_text(dir / "p.bin", "proof, old");
        constexpr int NO_FILTER = 77;
        const int status = in_child([&] {
            if (!test::fail_creating_files(error)) return NO_FILTER;
            auto written = replace_file(dir / "p.bin", as_bytes(BIG));
            return !written && written.error() == std::error_code(error, std::system_category()) ? 0 : 1;
        });
        if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read_text(dir / "p.bin"), "proof, old");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.bin"});
    }
}

// A block device is never written, nor opened for writing, at any path that leads to it.
// Another program writing the file: told through a read lease, and the file kept, by exchange
// and in two moves.
TEST(ReplaceFile, KeepsAFileAnotherProgramIsWriting) {
    // The writer is another process, holding the file open for writing until told to end.
    auto open_for_writing = [](const fs::path& path) {
        struct Writer {
            pid_t pid;
            int go;
            ~Writer() {
                ::close(go);
                ::waitpid(pid, nullptr, 0);
            }
        };
        int ready[2], go[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(go), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            ::close(ready[0]);
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            char c = 'r';
            (void)::write(ready[1], &c, 1);
            (void)::read(go[0], &c, 1);  // until the other end closes
            ::close(fd);
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(ready[1]);
        char c;
        (void)::read(ready[0], &c, 1);
        ::close(ready[0]);
        return std::unique_ptr<Writer>(new Writer{pid, go[1]});
    };
    {
        TempDir dir;
        EXPECT_EQ(kept_while_written(dir.path(), open_for_writing), 0) << "by exchange";
    }
    TempDir dir;
    constexpr int NO_FILTER = 77;
    const int status = in_child([&] {
        return refuse_exclusive_rename(false) ? kept_while_written(dir.path(), open_for_writing) : NO_FILTER;
    });
    if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
    EXPECT_EQ(status, 0) << "in two moves";
}

TEST(ReplaceFile, JudgesAMovedFileInItsStateInPlace) {
    {
        TempDir dir;
        EXPECT_EQ(judged_in_its_state_before_the_move(dir.path()), 0) << "by exchange";
    }
    TempDir dir;
    constexpr int NO_FILTER = 77;
    const int status = in_child([&] {
        return refuse_exclusive_rename(false) ? judged_in_its_state_before_the_move(dir.path()) : NO_FILTER;
    });
    if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
    EXPECT_EQ(status, 0) << "in two moves";
}

// A write for files only refuses a pipe, a device or a link to one at the path without opening
// it (a pipe would keep it waiting for ever); a regular file through a link is still written.
TEST(ReplaceFile, FilesOnlyNeverOpensAnythingElse) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "null");
    write_text(dir / "file", "proof, old");
    fs::create_symlink("file", dir / "link");
    WriteOptions options;
    options.files_only = true;
    const int status = in_child([&] {
        ::alarm(10);  // an open of the pipe would wait
        for (const char* name : {"fifo", "null"}) {
            auto written = replace_file(dir / name, as_bytes("proof"), options);
            if (written || written.error() != not_regular_file()) return 1;
        }
        return replace_file(dir / "link", as_bytes("proof, new"), options) ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(dir / "file"), "proof, new");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

// Where locks are refused (a file system without them), a write says what failed and leaves no
// temporary file behind, and the old file as it was.
TEST(ReplaceFile, WithoutLocksTheWriteSaysWhyAndLeavesNothing) {
    TempDir dir;
    write_text(dir / "p.bin", "proof, old");
    constexpr int NO_FILTER = 77;
    const int status = in_child([&] {
        if (!test::fail_system_calls({{__NR_flock, ENOLCK}})) return NO_FILTER;
        auto written = replace_file(dir / "p.bin", as_bytes("proof, new"));
        return !written && written.error() == std::error_code(ENOLCK, std::system_category()) ? 0 : 1;
    });
    if (status == NO_FILTER) GTEST_SKIP() << test::no_filter_reason();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(dir / "p.bin"), "proof, old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.bin"});
}

// Names that only look like leftovers (13 digits, a letter beyond f, another file's mark) are
// left alone; a link with a leftover's name is neither moved into place nor written through.
TEST(ReplaceFile, OnlyTrueLeftoverNamesAreTouched) {
    TempDir dir;
    const fs::path target = dir / "p.bin";
    const std::vector<std::string> lookalikes = {".p.bin.tmp-0123456789abc", ".p.bin.tmp-0123456789ag",
                                                 ".p.bin.old-0123456789abc", ".p.bin.old-0123456789ag",
                                                 ".q.bin.tmp-0123456789ab", "p.bin.tmp-0123456789ab",
                                                 ".p.bin.tmp-x.tmp-0123456789ab"};
    for (const auto& name : lookalikes) write_text(dir / name, "a key");
    write_text(dir / "key", "a key");
    fs::create_symlink("key", dir / ".p.bin.old-00000000000a");
    write_text(temp_name(target, "0123456789ab"), "half a proof");
    ASSERT_TRUE(replace_file(target, as_bytes("proof, new"), proof_only));
    EXPECT_EQ(read_text(target), "proof, new");
    EXPECT_EQ(read_text(dir / "key"), "a key");
    EXPECT_TRUE(fs::is_symlink(dir / ".p.bin.old-00000000000a"));
    EXPECT_FALSE(fs::exists(temp_name(target, "0123456789ab")));
    for (const auto& name : lookalikes) EXPECT_EQ(read_text(dir / name), "a key") << name;
}

// Without a Judge (an identity's creation) nothing aside is removed: of two files aside, the
// first goes back to the free path, and the second stays and is told.
TEST(CreateNewFile, RemovesNothingLeftAsideAndTellsWhatStays) {
    TempDir dir;
    const fs::path target = dir / "id.json";
    write_text(dir / ".id.json.old-0000000000aa", "first key");
    write_text(dir / ".id.json.old-0000000000bb", "second key");
    std::vector<fs::path> left;
    WriteOptions options;
    options.left_aside = &left;
    auto made = create_new_file(target, as_bytes("third key"), options);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), std::errc::file_exists);
    EXPECT_EQ(read_text(target), "first key");
    EXPECT_EQ(read_text(dir / ".id.json.old-0000000000bb"), "second key");
    EXPECT_EQ(left, std::vector<fs::path>{dir / ".id.json.old-0000000000bb"});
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

// A file that another user owns in a sticky folder (/tmp's kind) cannot be replaced by this one:
// told before any work, as check_writable is asked.
TEST(CheckWritable, AnotherUsersFileInAStickyFolderIsRefused) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(01777));
    write_text(dir / "theirs", "proof");
    fs::permissions(dir / "theirs", fs::perms(0666));
    const int status = unprivileged([&] {
        if (::geteuid() == stat_uid_of(dir / "theirs")) return CANNOT_DROP;
        auto fit = check_writable(dir / "theirs");
        auto written = replace_file(dir / "theirs", as_bytes("new"));
        return !fit && fit.error() == std::errc::operation_not_permitted && !written ? 0 : 1;
    });
    if (status == CANNOT_DROP) GTEST_SKIP() << "cannot drop privileges to nobody";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_text(dir / "theirs"), "proof");
}

TEST(ReplaceFile, RefusesBlockDevices) {
    TempDir dir;
    // A device number that no driver has: nothing could reach a disk even if it were opened.
    if (::mknod((dir / "disk").c_str(), S_IFBLK | 0600, ::makedev(240, 0)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    fs::create_symlink("disk", dir / "link");
    for (const char* name : {"disk", "link"}) {
        SCOPED_TRACE(name);
        auto written = replace_file(dir / name, as_bytes("proof"));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), block_device());
        auto fit = check_writable(dir / name);
        ASSERT_FALSE(fit);
        EXPECT_EQ(fit.error(), block_device());
    }
}

// What a write would fail with is told before it is tried, and the trial leaves nothing behind.
TEST(CheckWritable, TellsTheWritesOwnFailure) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    write_text(dir / "old", "x");
    EXPECT_TRUE(check_writable(dir / "new"));
    EXPECT_TRUE(check_writable(dir / "old"));
    EXPECT_TRUE(check_writable("/dev/null"));
    EXPECT_EQ(check_writable(dir / "folder").error(), std::errc::is_a_directory);
    EXPECT_EQ(check_writable(dir / "absent" / "new").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "old"}));

    // A folder that takes no new file: only an existing file its user may write can be written.
    fs::create_directory(dir / "locked");
    write_text(dir / "locked" / "mine", "x");
    write_text(dir / "locked" / "theirs", "x");
    fs::permissions(dir / "locked" / "mine", fs::perms(0666));
    fs::permissions(dir / "locked" / "theirs", fs::perms(0444));
    fs::permissions(dir / "locked", fs::perms(0555));
    const int status = unprivileged([&] {
        auto is_denied = [](const std::expected<void, std::error_code>& r) {
            return !r && r.error() == std::errc::permission_denied;
        };
        return check_writable(dir / "locked" / "mine") && is_denied(check_writable(dir / "locked" / "new")) &&
                       is_denied(check_writable(dir / "locked" / "theirs"))
                   ? 0
                   : 1;
    });
    fs::permissions(dir / "locked", fs::perms(0755));
    if (status == CANNOT_DROP) GTEST_SKIP() << "cannot drop privileges to nobody";
    EXPECT_EQ(status, 0);
}

// A folder is held by one holder at a time, across processes, and a holder that is killed holds
// nothing any more.
TEST(FolderHold, OneHolderAtATimeUntilItsProcessEnds) {
    TempDir dir;
    {
        auto first = FolderHold::take(dir.path());
        ASSERT_TRUE(first) << first.error().message();
        auto second = FolderHold::take(dir.path());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), held_elsewhere());
        EXPECT_EQ(in_child([&] { return FolderHold::take(dir.path()) ? 0 : 1; }), 1);
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        auto hold = FolderHold::take(dir.path());
        (void)::write(ready[1], hold ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char took = 0;
    ASSERT_EQ(::read(ready[0], &took, 1), 1);
    EXPECT_EQ(took, 'y');
    EXPECT_FALSE(FolderHold::take(dir.path()));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(FolderHold::take(dir.path()));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(ReplaceFile, CreatesOrReplacesKeepingTheMode) {
    TempDir dir;
    ASSERT_TRUE(replace_file(dir / "f", as_bytes("first")).has_value());
    EXPECT_EQ(read_text(dir / "f"), "first");

    fs::permissions(dir / "f", fs::perms(0640));
    ASSERT_TRUE(replace_file(dir / "f", as_bytes("second")).has_value());
    EXPECT_EQ(read_text(dir / "f"), "second");
    EXPECT_EQ(mode_of(dir / "f"), 0640u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});

    // A relative name with no folder part lands in the current folder.
    auto here = fs::current_path();
    fs::current_path(dir.path());
    auto relative = replace_file("g", as_bytes("third"));
    fs::current_path(here);
    ASSERT_TRUE(relative.has_value()) << relative.error().message();
    EXPECT_EQ(read_text(dir / "g"), "third");
}

TEST(ReplaceFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    TempDir dir;
    write_text(dir / "f", "old content");
    std::expected<void, std::error_code> replaced;
    {
        FileSizeLimit limit(1000);
        replaced = replace_file(dir / "f", as_bytes(BIG));
    }
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(), std::errc::file_too_large);
    EXPECT_EQ(read_text(dir / "f"), "old content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

TEST(ReplaceFile, RefusesFoldersAndMissingParents) {
    TempDir dir;
    fs::create_directory(dir / "d");
    write_text(dir / "d" / "inside", "kept");
    auto folder = replace_file(dir / "d", as_bytes("x"));
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);
    EXPECT_EQ(read_text(dir / "d" / "inside"), "kept");

    auto no_parent = replace_file(dir / "absent" / "f", as_bytes("x"));
    ASSERT_FALSE(no_parent.has_value());
    EXPECT_EQ(no_parent.error().message(), "No such file or directory");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"d"});
}

TEST(ReplaceFile, FollowsSymbolicLinks) {
    TempDir dir;
    fs::create_directory(dir / "real");
    write_text(dir / "real" / "f", "old");
    fs::create_symlink("real/f", dir / "link");        // relative to the link's folder
    fs::create_symlink(dir / "link", dir / "chain");   // a link to a link
    fs::create_symlink("real/new", dir / "dangling");  // names a file still to come

    ASSERT_TRUE(replace_file(dir / "chain", as_bytes("new")).has_value());
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "chain"));
    EXPECT_EQ(read_text(dir / "real" / "f"), "new");

    ASSERT_TRUE(replace_file(dir / "dangling", as_bytes("made")).has_value());
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(read_text(dir / "real" / "new"), "made");
    EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{"f", "new"}));

    fs::create_symlink("loop", dir / "loop");
    auto loop = replace_file(dir / "loop", as_bytes("x"));
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error(), std::errc::too_many_symbolic_link_levels);
}

TEST(ReplaceFile, WritesPipesInPlace) {
    TempDir dir;
    auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir / "link");
    // The reader opens the pipe on its own thread; the write blocks until it does.
    auto received = std::async(std::launch::async, [&] { return read_text(fifo); });
    auto written = replace_file(dir / "link", as_bytes(BIG));
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(received.get(), BIG);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "link"}));
}

TEST(CreateDirectories, MakesParentsAndAcceptsExistingFolders) {
    TempDir dir;
    ASSERT_TRUE(platform::create_directories(dir / "a" / "b" / "c").has_value());
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(platform::create_directories(dir / "a" / "b").has_value());
    EXPECT_TRUE(platform::create_directories(dir.path() / "a/b/c/").has_value());

    write_text(dir / "file", "x");
    auto over_file = platform::create_directories(dir / "file");
    ASSERT_FALSE(over_file.has_value());
    EXPECT_EQ(over_file.error(), std::errc::not_a_directory);
    EXPECT_FALSE(platform::create_directories(dir / "file" / "sub").has_value());
}

}  // namespace
}  // namespace vesk::platform

#endif  // _WIN32
