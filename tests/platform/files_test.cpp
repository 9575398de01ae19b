// What files.hpp promises on every system: bounded reads, names of one file, exclusive creation
// of owner-only files, replacements that keep what they may not replace and leave nothing behind,
// folders. What differs between the systems is in files_posix_test.cpp, files_linux_test.cpp and
// files_windows_test.cpp.
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "crypto/bytes.hpp"
#include "platform/judged_replacement.hpp"
#include "support/access.hpp"
#include "support/links.hpp"
#include "support/os_errors.hpp"
#include "support/other_writers.hpp"
#include "support/pipes.hpp"
#include "support/process.hpp"
#include "support/replacing.hpp"
#include "support/working_folder.hpp"

#undef ReplaceFile  // windows.h's name for ReplaceFileA/W, where a helper brings it in

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using judged::names_in;
using judged::temp_name;
using test::read_text;
using test::TempDir;
using test::WorkingFolder;
using test::write_text;

const std::string BIG(100000, 'n');

TEST(ReadFile, ReadsUpToItsLimitAndRefusesFolders) {
    TempDir dir;
    std::string content("a\0b\r\n", 5);
    content += BIG;
    write_text(dir / "f", content);
    auto whole = read_file(dir / "f", content.size() + 1);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(std::string(whole->begin(), whole->end()), content);  // binary: "\r\n" stays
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
    EXPECT_EQ(missing.error().message(), test::file_not_found_text());
}

// A pipe whose writer keeps its end open is read no further than asked, without waiting for the
// end.
TEST(ReadFile, StopsAtTheLimitOnAPipeLeftOpen) {
    TempDir dir;
    test::PipeLeftOpen pipe(dir.path(), "read", BIG.substr(0, 5000));
    ASSERT_TRUE(pipe);
    auto bytes = read_file(pipe.path(), 1000);
    pipe.release();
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

// A regular file is opened, through a symbolic link too (where the system makes them); a folder
// is refused as one, and a missing file with the system's words.
TEST(FileReader, OpenRegularOpensFilesAndRefusesFoldersAndMissingFiles) {
    TempDir dir;
    write_text(dir / "f", "0123");
    std::vector<fs::path> paths = {dir / "f"};
    if (test::symlink_made(dir / "f", dir / "link")) paths.push_back(dir / "link");
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path.string());
        auto reader = FileReader::open_regular(path);
        ASSERT_TRUE(reader.has_value()) << reader.error().message();
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(reader->read_up_to(bytes, 100).has_value());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123");
    }

    auto folder = FileReader::open_regular(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);
    auto missing = FileReader::open_regular(dir / "absent");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), test::file_not_found_text());
}

// What was opened is looked at again: a folder that took the name after its kind was read from it
// (here in the step between the two that the tests are given) is refused as a folder; another
// regular file is read.
TEST(FileReader, OpenRegularJudgesAgainWhatTookTheNameBeforeTheOpen) {
    {
        TempDir dir;
        auto folder = judged::opened_once_the_name_was_taken(dir.path(), [](const fs::path& p) { fs::create_directory(p); });
        ASSERT_FALSE(folder) << *folder;
        EXPECT_EQ(folder.error(), std::errc::is_a_directory);
    }
    TempDir dir;
    auto other = judged::opened_once_the_name_was_taken(dir.path(), [](const fs::path& p) { write_text(p, "other"); });
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(*other, "other");
}

// One file by any of its names: a hard link, a symbolic link (where the system makes them), a
// way through another folder; never a file of the same content, nor a name of nothing.
TEST(SameFile, OneFileByAnyOfItsNames) {
    TempDir dir;
    write_text(dir / "f", "x");
    write_text(dir / "g", "x");
    fs::create_hard_link(dir / "f", dir / "hard");
    fs::create_directory(dir / "d");
    EXPECT_TRUE(same_file(dir / "f", dir / "f"));
    EXPECT_TRUE(same_file(dir / "f", dir / "hard"));
    if (test::symlink_made("f", dir / "soft")) {
        EXPECT_TRUE(same_file(dir / "soft", dir / "f"));
    }
    EXPECT_TRUE(same_file(dir / "d" / ".." / "f", dir / "f"));
    EXPECT_FALSE(same_file(dir / "f", dir / "g"));
    EXPECT_FALSE(same_file(dir / "f", dir / "absent"));
    EXPECT_FALSE(same_file(dir / "absent", dir / "absent"));
}

TEST(PathExists, AnythingWithMetadataCounts) {
    TempDir dir;
    write_text(dir / "f", "x");
    fs::create_directory(dir / "d");
    EXPECT_TRUE(path_exists(dir / "f"));
    EXPECT_TRUE(path_exists(dir / "d"));
    if (test::symlink_made(dir / "nowhere", dir / "dangling")) {
        EXPECT_TRUE(path_exists(dir / "dangling"));
    }
    EXPECT_FALSE(path_exists(dir / "nowhere"));
    EXPECT_FALSE(path_exists(dir / "nowhere" / "deeper"));
}

// Where new files are open to everybody (POSIX: an umask of 0; Windows: a folder whose inherited
// access list lets everybody in), an identity file is still made that only its owner can open.
TEST(CreateNewFile, WritesAnOwnerOnlyFileWhereNewFilesAreOpenToAll) {
    TempDir dir;
    std::expected<void, std::error_code> made;
    {
        test::NewFilesOpenToAll open_to_all(dir.path());
        ASSERT_TRUE(open_to_all);
        write_text(dir / "plain", "x");
        made = create_new_file(dir / "id", as_bytes("secret"));
    }
    EXPECT_TRUE(test::open_to_everybody(dir / "plain"));
    EXPECT_FALSE(test::owner_only(dir / "plain"));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(read_text(dir / "id"), "secret");
    EXPECT_TRUE(test::owner_only(dir / "id"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"id", "plain"}));
}

TEST(CreateNewFile, RefusesEverythingThatExists) {
    TempDir dir;
    write_text(dir / "f", "old");
    fs::create_directory(dir / "d");
    std::vector<std::string> names = {"f", "d"};
    if (test::symlink_made(dir / "target", dir / "dangling")) names.push_back("dangling");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto made = create_new_file(dir / name, as_bytes("new"));
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), std::errc::file_exists);
    }
    EXPECT_EQ(read_text(dir / "f"), "old");
    EXPECT_TRUE(fs::is_empty(dir / "d"));
    // The link's target must not have been created through the link.
    EXPECT_FALSE(fs::exists(dir / "target"));

    auto no_parent = create_new_file(dir / "absent" / "f", as_bytes("new"));
    ASSERT_FALSE(no_parent.has_value());
    EXPECT_EQ(no_parent.error().message(), test::path_not_found_text());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(dir.path()), names);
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

TEST(ReplaceFile, CreatesOrReplacesInBinary) {
    TempDir dir;
    ASSERT_TRUE(replace_file(dir / "f", as_bytes("first\n")).has_value());
    EXPECT_EQ(read_text(dir / "f"), "first\n");  // no carriage return added
    ASSERT_TRUE(replace_file(dir / "f", as_bytes("second")).has_value());
    EXPECT_EQ(read_text(dir / "f"), "second");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});

    // A relative name with no folder part lands in the current folder.
    auto here = fs::current_path();
    fs::current_path(dir.path());
    auto relative = replace_file("g", as_bytes("third"));
    fs::current_path(here);
    ASSERT_TRUE(relative.has_value()) << relative.error().message();
    EXPECT_EQ(read_text(dir / "g"), "third");
}

// A key saved at the path right before the new file takes its place is judged there and kept:
// in one exchange where the file system has it; in two moves, the old file aside first (judged
// there, and put back when refused), where it has neither an exchange nor a rename without
// replacing (hard links stand in for the latter), as on Windows; and, without hard links either,
// through the handle that rewrites the file in place.
TEST(ReplaceFile, ReplacesOnlyWhatItJudgesAtTheMove) {
    test::expect_in_each_way_of_replacing(judged_at_the_move, /*also_in_place=*/true);
}

// A file left aside by a run killed in the middle of a replacement: put back where nothing took
// its place, removed once judged replaceable, and otherwise kept, never lost.
TEST(ReplaceFile, WhatAKilledRunLeftAsideIsPutBackOrJudged) {
    test::expect_in_each_way_of_replacing(left_aside_put_back_or_judged);
}

// Another program writing the file (Linux: told through a read lease; Windows: by an open that
// does not share writing): the file is kept.
TEST(ReplaceFile, KeepsAFileAnotherProgramIsWriting) {
    test::expect_in_each_way_of_replacing(kept_while_written);
}

// A file that is at the path when the move is refused and gone before it is taken out (by the
// exchange, or the move aside): the write tries again, and the new file moves in where nothing is.
int gone_before_it_is_taken_out(const fs::path& dir) {
    const fs::path target = dir / "p.bin";
    WriteOptions options;
    options.may_replace = proof_only;
    bool placed = false;
    options.before_move = [&] {
        if (!std::exchange(placed, true)) write_text(target, "proof, old");
    };
    options.before_exchange = [&] { fs::remove(target); };
    auto written = replace_file(target, as_bytes("proof, new"), options);
    if (!written) return 1;
    if (read_text(target) != "proof, new") return 2;
    return names_in(dir) == std::vector<std::string>{"p.bin"} ? 0 : 3;
}

TEST(ReplaceFile, AFileGoneBeforeItIsTakenOutIsNoFailure) {
    test::expect_in_each_way_of_replacing(gone_before_it_is_taken_out);
}

TEST(ReplaceFile, JudgesAMovedFileInItsStateInPlace) {
    test::expect_in_each_way_of_replacing(judged_in_its_state_before_the_move);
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
    {
        auto writer = test::hold_as_temporary(held);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(replace_file(target, as_bytes("new")).has_value());
        EXPECT_EQ(read_text(target), "new");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".other.bin.tmp-0123456789ab",
                                                                  ".proof.bin.tmp-aaaaaaaaaaaa",
                                                                  ".proof.bin.tmp-being-written", "proof.bin"}));
    }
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

// A name too long to take the temporary suffix is still created, owner-only, and replaced,
// directly: shorter content leaves nothing of the longer one before it.
TEST(ReplaceFile, NamesTooLongForATemporaryAreWrittenDirectly) {
    TempDir dir;
    const std::string name(250, 'p');
    ASSERT_TRUE(create_new_file(dir / ("i" + name), as_bytes("id")).has_value());
    EXPECT_EQ(read_text(dir / ("i" + name)), "id");
    EXPECT_TRUE(test::owner_only(dir / ("i" + name)));
    ASSERT_TRUE(replace_file(dir / name, as_bytes("first, and longer")).has_value());
    ASSERT_TRUE(replace_file(dir / name, as_bytes("second")).has_value());
    EXPECT_EQ(read_text(dir / name), "second");
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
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
    EXPECT_EQ(no_parent.error().message(), test::path_not_found_text());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"d"});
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
