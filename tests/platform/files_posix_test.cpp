// What POSIX systems do in their own way: file modes and the umask, users without privilege and
// sticky folders, pipes, devices and symbolic links, file-size limits, locks held across
// processes. The Windows counterparts are in files_windows_test.cpp.
#ifndef _WIN32

#include "platform/files.hpp"
#include "platform/files_system.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "platform/judged_replacement.hpp"
#include "support/child.hpp"
#include "support/process.hpp"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using judged::names_in;
using judged::temp_name;
using test::in_child;
using test::read_text;
using test::TempDir;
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

unsigned mode_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

const std::string BIG(100000, 'n');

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

// Endless devices and huge sparse files are read no further than asked (a pipe: files_test.cpp).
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
}

// Only regular files are opened, links followed: a pipe or a device is refused by what the name
// leads to, before any open (an open of a pipe without a writer would wait for ever).
TEST(FileReader, OpenRegularRefusesPipesAndDevicesUnopened) {
    TempDir dir;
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
}

// What was opened is looked at again: a pipe or a device that took the name after its kind was
// read from it (here in the step between the two that the tests are given) is refused as it
// would have been by its name, so that no pipe opened without waiting is read as a file.
TEST(FileReader, OpenRegularRefusesWhatTookTheNameBeforeTheOpen) {
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
    };
    const Case cases[] = {
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto opened = judged::opened_once_the_name_was_taken(dir.path(), c.make);
        EXPECT_EQ(opened ? std::error_code() : opened.error(), not_regular_file()) << (opened ? *opened : "");
    }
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

// A name too long to take the temporary suffix is written directly, and a write of it that fails
// leaves no file.
TEST(ReplaceFile, AFailedWriteOfANameTooLongForATemporaryLeavesNoFile) {
    TempDir dir;
    const std::string name(250, 'p');
    ASSERT_TRUE(replace_file(dir / name, as_bytes("written")).has_value());
    FileSizeLimit limit(1000);
    const fs::path too_long = dir / ("n" + name);
    for (const auto& written : {create_new_file(too_long, as_bytes(BIG)), replace_file(too_long, as_bytes(BIG))}) {
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), std::errc::file_too_large);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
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

// A block device is never written, nor opened for writing, at any path that leads to it.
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

}  // namespace
}  // namespace vesk::platform

#endif  // _WIN32
