/*
 * Exercises the file and memory layer against a real file system: each file test works in its own
 * temporary folder, then looks at content, mode bits or the names left behind. That list of names
 * is how a forgotten temporary file shows up, after a success as well as a failure. The umask,
 * current folder, signal handling and file size limit belong to the whole process, so the tests
 * that change them put them back before asserting.
 */
#include "platform/files.hpp"
#include "platform/memory.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "support/process.hpp"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Makes every write past `bytes` in any file fail (EFBIG), as a full disk would, for as long
// as it lives. Works for root too, unlike permission tricks.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Going past the limit raises SIGXFSZ, which by default ends the process; ignoring it
        // first makes the write return EFBIG instead.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard
        // limit again, and the destructor has to.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Lifts the limit before restoring the handler, so the signal cannot become deadly while the
    // limit still holds.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    sighandler_t old_handler_;
};

// Sorted, because a directory iterator gives no fixed order. Names starting with a dot are
// included, so hidden leftovers are seen too.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned mode_of(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits.
    return st.st_mode & 07777;
}

// Long enough to run past the 1000-byte limit of the failing writes and past the 64 KiB a Linux
// pipe usually buffers.
const std::string BIG(100000, 'n');

TEST(ReadFile, ReadsEveryByteAndRefusesFolders) {
    TempDir dir;
    // The length is given because a plain C string would end at the NUL.
    std::string content("a\0b\n", 4);
    content += BIG;
    write_text(dir / "f", content);
    auto bytes = read_file(dir / "f");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);

    write_text(dir / "empty", "");
    ASSERT_TRUE(read_file(dir / "empty").has_value());
    EXPECT_TRUE(read_file(dir / "empty")->empty());

    auto folder = read_file(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message(), "Is a directory");
    auto missing = read_file(dir / "absent");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(PathExists, AnythingWithMetadataCounts) {
    TempDir dir;
    write_text(dir / "f", "x");
    fs::create_directory(dir / "d");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(path_exists(dir / "f"));
    EXPECT_TRUE(path_exists(dir / "d"));
    // The link itself counts although its target is missing, so the lookup must not follow it.
    EXPECT_TRUE(path_exists(dir / "dangling"));
    EXPECT_FALSE(path_exists(dir / "nowhere"));
    EXPECT_FALSE(path_exists(dir / "nowhere" / "deeper"));
}

TEST(CreateNewFile, WritesOwnerOnlyFileWhateverTheUmask) {
    TempDir dir;
    // With a umask of 0 nothing strips permission bits, so 0600 can come only from the call
    // itself.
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
        // The limit ends with this block, before the assertions. The first 1000 bytes fit and the
        // rest do not, so the failure comes with a partly written file to remove.
        FileSizeLimit limit(1000);
        made = create_new_file(dir / "f", as_bytes(BIG));
    }
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), std::errc::file_too_large);
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(ReplaceFile, CreatesOrReplacesKeepingTheMode) {
    TempDir dir;
    ASSERT_TRUE(replace_file(dir / "f", as_bytes("first")).has_value());
    EXPECT_EQ(read_text(dir / "f"), "first");

    // Group read is added so that a replacement which simply made an owner-only file would be
    // noticed.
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

// The old file must stay whole, so the new bytes cannot be written over it; they have to reach
// another file completely before that one takes its place.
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
    // Moving a new file onto the link's own name would turn the link into a regular file; both
    // links must survive while the file at the end of the chain changes.
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "chain"));
    EXPECT_EQ(read_text(dir / "real" / "f"), "new");

    ASSERT_TRUE(replace_file(dir / "dangling", as_bytes("made")).has_value());
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(read_text(dir / "real" / "new"), "made");
    EXPECT_EQ(names_in(dir / "real"), (std::vector<std::string>{"f", "new"}));

    // Points at itself, so following it never reaches a file and has to end in an error.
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
    // Moving a regular file over the pipe would leave the reader waiting. The reader finishes only
    // at end of file, so the call must also close its end of the pipe before get() can return.
    auto written = replace_file(dir / "link", as_bytes(BIG));
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(received.get(), BIG);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "link"}));
}

TEST(CreateDirectories, MakesParentsAndAcceptsExistingFolders) {
    TempDir dir;
    // Qualified because a path argument also brings std::filesystem::create_directories into the
    // lookup.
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

TEST(LargeArray, BlocksAreUsableEndToEnd) {
    EXPECT_EQ(allocate_large(0), nullptr);
    // 2 is the smallest size whose first and last bytes are different ones; 5000 and 3 MiB + 1 end
    // partway into a page, so the last byte tests the tail of the block.
    for (std::size_t bytes : {std::size_t{2}, std::size_t{5000}, (std::size_t{3} << 20) + 1}) {
        auto* p = static_cast<std::uint8_t*>(allocate_large(bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
        p[0] = 1;
        p[bytes - 1] = 2;
        EXPECT_EQ(p[0] + p[bytes - 1], 3);
        free_large(p, bytes);
    }
    LargeArray<std::uint64_t> a(1 << 20);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = i;
    LargeArray<std::uint64_t> b = std::move(a);
    // The move must leave the source empty, so that just one of the two arrays holds the 8 MiB
    // block.
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b[(1 << 20) - 1], (1u << 20) - 1);
}

}  // namespace
}  // namespace vesk::platform
