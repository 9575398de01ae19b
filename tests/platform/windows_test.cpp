// The Windows implementation of the platform layer, where it differs from POSIX: access lists in
// place of modes, named pipes and devices in place of FIFOs, a rename refused while another
// program holds the file, temporaries kept by their open handle; and what both must do alike.
#ifdef _WIN32

#include "platform/command_line.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/random.hpp"
#include "platform/windows_common.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "support/access.hpp"
#include "support/os_errors.hpp"
#include "support/process.hpp"
#include "support/pseudo_console.hpp"
#include "support/working_folder.hpp"
#include "platform/judged_replacement.hpp"

#undef ReplaceFile  // windows.h's name for ReplaceFileA/W

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::WorkingFolder;
using test::write_text;

const std::string BIG(100000, 'n');

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A named pipe of this process, "\\.\pipe\vesk-test-PID-NAME".
std::wstring pipe_name(const wchar_t* name) {
    return L"\\\\.\\pipe\\vesk-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
}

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

    auto folder = read_file(dir.path(), 10);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().message(), "Is a directory");
    auto missing = read_file(dir / "absent", 10);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), test::file_not_found_text());
}

// A pipe whose writer keeps its end open is read no further than asked, without waiting.
TEST(ReadFile, StopsAtTheLimitOnAPipeLeftOpen) {
    const std::wstring name = pipe_name(L"read");
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 0, 0,
                                       nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::promise<void> done_reading;
    auto writer = std::async(std::launch::async, [&] {
        if (::ConnectNamedPipe(server, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
            DWORD written = 0;
            ::WriteFile(server, BIG.data(), 5000, &written, nullptr);  // fits the pipe's buffer
        }
        done_reading.get_future().wait();
        ::CloseHandle(server);
    });
    auto bytes = read_file(fs::path(name), 1000);
    done_reading.set_value();
    writer.get();
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), BIG.substr(0, 1000));
}

// Only files on disk are opened for reading: a device or a named pipe is refused.
TEST(FileReader, OpenRegularRefusesDevicesAndPipes) {
    TempDir dir;
    write_text(dir / "f", "0123");
    auto reader = FileReader::open_regular(dir / "f");
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(reader->read_up_to(bytes, 100).has_value());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123");

    const std::wstring name = pipe_name(L"regular");
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 1 << 16, 0, 0,
                                       nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (const fs::path& path : {fs::path("NUL"), fs::path(name)}) {
        SCOPED_TRACE(path.string());
        auto refused = FileReader::open_regular(path);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), not_regular_file());
    }
    ::CloseHandle(server);

    auto folder = FileReader::open_regular(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

TEST(SameFile, SameVolumeAndFileIndex) {
    TempDir dir;
    write_text(dir / "f", "x");
    write_text(dir / "g", "x");
    fs::create_hard_link(dir / "f", dir / "hard");
    fs::create_directory(dir / "d");
    EXPECT_TRUE(same_file(dir / "f", dir / "f"));
    EXPECT_TRUE(same_file(dir / "f", dir / "hard"));
    EXPECT_TRUE(same_file(dir / "d" / ".." / "f", dir / "f"));
    EXPECT_FALSE(same_file(dir / "f", dir / "g"));
    EXPECT_FALSE(same_file(dir / "f", dir / "absent"));
    EXPECT_FALSE(same_file(dir / "absent", dir / "absent"));
}

// The counterpart of mode 0600 under any umask: a folder whose inherited access list lets
// everybody in still gets an identity file that only its owner can open.
TEST(CreateNewFile, WritesOwnerOnlyFileWhateverTheFolderGrants) {
    TempDir dir;
    PSECURITY_DESCRIPTOR open_to_all = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                      &open_to_all, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(open_to_all, &present, &dacl, &defaulted);
    std::wstring folder = dir.path().wstring();
    const DWORD set = ::SetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, dacl, nullptr);
    ::LocalFree(open_to_all);
    ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
    // An ordinary file in that folder is open to everybody ("WD", the world)...
    write_text(dir / "plain", "x");
    EXPECT_NE(test::access_list(dir / "plain").find(L";;;WD)"), std::wstring::npos);
    EXPECT_FALSE(test::owner_only(dir / "plain"));

    // ...the new file is not: its access list names the current user alone.
    auto made = create_new_file(dir / "id", as_bytes("secret"));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(read_text(dir / "id"), "secret");
    EXPECT_TRUE(test::owner_only(dir / "id"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"id", "plain"}));
}

TEST(CreateNewFile, RefusesEverythingThatExists) {
    TempDir dir;
    write_text(dir / "f", "old");
    fs::create_directory(dir / "d");
    for (const char* name : {"f", "d"}) {
        SCOPED_TRACE(name);
        auto made = create_new_file(dir / name, as_bytes("new"));
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), std::errc::file_exists);
    }
    EXPECT_EQ(read_text(dir / "f"), "old");
    EXPECT_TRUE(fs::is_empty(dir / "d"));
    EXPECT_FALSE(create_new_file(dir / "absent" / "f", as_bytes("new")).has_value());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"d", "f"}));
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

// On Windows the rename itself can fail: another program holds the file open without letting it
// be replaced (as an editor or a virus scanner may). The old content stays, no temporary is left.
TEST(ReplaceFile, FailedRenameKeepsTheOldFileAndLeavesNoTemporary) {
    TempDir dir;
    write_text(dir / "f", "old content");
    HANDLE held = ::CreateFileW((dir / "f").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto replaced = replace_file(dir / "f", as_bytes(BIG));
    ::CloseHandle(held);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(read_text(dir / "f"), "old content");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

// Temporaries left by killed runs go; one that a writer holds open stays.
// A target held for a moment only (by another run that has just moved it into place, a reader,
// a scanner) is replaced once it is free.
TEST(ReplaceFile, ATargetHeldForAMomentIsReplacedOnceFree) {
    TempDir dir;
    write_text(dir / "f", "old content");
    HANDLE held = ::CreateFileW((dir / "f").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto release = std::async(std::launch::async, [held] {
        ::Sleep(100);
        ::CloseHandle(held);
    });
    auto replaced = replace_file(dir / "f", as_bytes("new"));
    release.get();
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
    EXPECT_EQ(read_text(dir / "f"), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

// Windows has no exchange of two names: the old file is moved aside, judged there, and put back
// when refused; a key saved right before the move is kept.
TEST(ReplaceFile, ReplacesOnlyWhatItJudgesAtTheMove) {
    TempDir dir;
    EXPECT_EQ(judged_at_the_move(dir.path()), 0);
}

// What a run killed between the two moves left aside goes back, or is judged.
TEST(ReplaceFile, WhatAKilledRunLeftAsideIsPutBackOrJudged) {
    TempDir dir;
    EXPECT_EQ(left_aside_put_back_or_judged(dir.path()), 0);
}

// Another program writing the file (a handle with write access that shares its removal, so that
// the file can be moved aside): told by an open that does not share writing, and kept.
TEST(ReplaceFile, KeepsAFileAnotherProgramIsWriting) {
    TempDir dir;
    auto open_for_writing = [](const fs::path& path) {
        return std::make_unique<detail::Handle>(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    EXPECT_EQ(kept_while_written(dir.path(), open_for_writing), 0);
}

TEST(ReplaceFile, JudgesAMovedFileInItsStateInPlace) {
    TempDir dir;
    EXPECT_EQ(judged_in_its_state_before_the_move(dir.path()), 0);
}

// The hold file is made new: what is there already is taken over only when it is an empty file
// that nobody holds, and then removed at the end like one made new; a file with content (a copy
// of a key) or a link is refused and left as it is, and so is the file a link names.
TEST(FolderHold, TakesOverOnlyAnEmptyFileThatNobodyHolds) {
    TempDir dir;
    const fs::path hold = dir / std::string(HOLD_FILE_NAME);
    write_text(hold, "a copy of a key");
    auto refused = FolderHold::take(dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), foreign_hold_file());
    EXPECT_EQ(read_text(hold), "a copy of a key");
    fs::remove(hold);
    write_text(dir / "key", "a key outside");
    std::error_code ec;
    fs::create_symlink(dir / "key", hold, ec);
    if (!ec) {
        auto linked = FolderHold::take(dir.path());
        ASSERT_FALSE(linked);
        EXPECT_EQ(linked.error(), foreign_hold_file());
        EXPECT_EQ(read_text(dir / "key"), "a key outside");
        fs::remove(hold);
    }
    write_text(hold, "");
    {
        auto taken = FolderHold::take(dir.path());
        ASSERT_TRUE(taken) << taken.error().message();
        EXPECT_EQ(FolderHold::take(dir.path()).error(), held_elsewhere());
    }
    EXPECT_FALSE(fs::exists(hold));
    {
        auto fresh = FolderHold::take(dir.path());
        ASSERT_TRUE(fresh) << fresh.error().message();
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"key"});
}

TEST(ReplaceFile, RemovesStaleTemporariesButNotOneBeingWritten) {
    TempDir dir;
    write_text(dir / "proof.bin", "old");
    write_text(dir / ".proof.bin.tmp-0123456789ab", "stale");
    write_text(dir / ".proof.bin.tmp-being-written", "not ours");
    write_text(dir / ".proof.bin.tmp-aaaaaaaaaaaa", "in progress");
    // As a writer holds its temporary: write and delete access, shared for reading and deletion.
    HANDLE held = ::CreateFileW((dir / ".proof.bin.tmp-aaaaaaaaaaaa").c_str(), GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(replace_file(dir / "proof.bin", as_bytes("new")).has_value());
    EXPECT_EQ(read_text(dir / "proof.bin"), "new");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".proof.bin.tmp-aaaaaaaaaaaa",
                                                              ".proof.bin.tmp-being-written", "proof.bin"}));
    ::CloseHandle(held);
    ASSERT_TRUE(replace_file(dir / "proof.bin", as_bytes("newer")).has_value());
    EXPECT_FALSE(fs::exists(dir / ".proof.bin.tmp-aaaaaaaaaaaa"));
}

// A name without a folder, as the default output file is given: its temporaries are looked for
// in the current folder.
TEST(ReplaceFile, RemovesStaleTemporariesOfANameWithoutAFolder) {
    TempDir dir;
    write_text(dir / ".vesk-proof.bin.tmp-0123456789ab", "stale");
    write_text(dir / ".id.json.tmp-ba9876543210", "stale");
    {
        WorkingFolder here(dir.path());
        ASSERT_TRUE(replace_file("vesk-proof.bin", as_bytes("proof")).has_value());
        ASSERT_TRUE(create_new_file("id.json", as_bytes("{}")).has_value());
    }
    EXPECT_EQ(read_text(dir / "vesk-proof.bin"), "proof");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"id.json", "vesk-proof.bin"}));
}

// A read-only file keeps its content and its attribute; nothing is left beside it.
TEST(ReplaceFile, KeepsAReadOnlyFile) {
    TempDir dir;
    write_text(dir / "proof.bin", "old");
    ASSERT_TRUE(::SetFileAttributesW((dir / "proof.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    auto replaced = replace_file(dir / "proof.bin", as_bytes("new"));
    const DWORD attributes = ::GetFileAttributesW((dir / "proof.bin").c_str());
    ::SetFileAttributesW((dir / "proof.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().value(), static_cast<int>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(read_text(dir / "proof.bin"), "old");
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"proof.bin"});
}

// A name too long to take the temporary suffix is still created and replaced, directly: shorter
// content leaves nothing of the longer one before it.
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

// Devices and named pipes are written in place: nothing is created beside them.
TEST(ReplaceFile, WritesDevicesAndPipesInPlace) {
    TempDir dir;
    auto here = fs::current_path();
    fs::current_path(dir.path());
    auto to_null = replace_file("NUL", as_bytes(BIG));
    fs::current_path(here);
    ASSERT_TRUE(to_null.has_value()) << to_null.error().message();
    EXPECT_TRUE(names_in(dir.path()).empty());

    // The writer may open the pipe twice (a look at what it is, then the write): two instances.
    const std::wstring name = pipe_name(L"write");
    std::array<HANDLE, 2> instances{};
    for (auto& h : instances) {
        h = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 2, 0, 1 << 16, 0,
                               nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }
    auto serve = [](HANDLE h) {
        std::string got;
        if (::ConnectNamedPipe(h, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
            char buf[65536];
            DWORD n = 0;
            while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
        }
        ::CloseHandle(h);
        return got;
    };
    auto first = std::async(std::launch::async, serve, instances[0]);
    auto second = std::async(std::launch::async, serve, instances[1]);
    auto written = replace_file(fs::path(name), as_bytes(BIG));
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(first.get() + second.get(), BIG);
}

// The names Windows takes for devices, whatever the folder, against names that only look alike.
TEST(DeviceNames, WhatWindowsTakesForADevice) {
    for (const wchar_t* name : {L"aux", L"AUX.json", L"Aux.tar.gz", L"aux.", L"aux. .", L"aux  ", L"aux .json",
                                L"aux:stream", L"con.txt", L"CON", L"prn.", L"nul", L"NUL.bin", L"COM1.bin", L"com9",
                                L"LpT5.txt", L"COM\u00b9", L"lpt\u00b2.x", L"com\u00b3 .bin", L"conin$",
                                L"CONOUT$.txt"}) {
        SCOPED_TRACE(display_path(name));
        EXPECT_TRUE(detail::is_device_name(name));
    }
    for (const wchar_t* name : {L"", L".", L"..", L"auxiliary.json", L"aux-1.json", L"aux_.json", L"xaux", L" aux",
                                L".aux", L"id.aux", L"com", L"com0.bin", L"lpt0", L"com10", L"COM1x", L"comA",
                                L"COM\u2074", L"con$", L"conin", L"CONOUT", L"c\u00f6n", L"vesk-proof.bin"}) {
        SCOPED_TRACE(display_path(name));
        EXPECT_FALSE(detail::is_device_name(name));
    }
}

// Every writer refuses a device name by name, in any folder, before anything is opened: nothing
// is created and the error says why. NUL alone is the one device a file may be written to. Such
// a name does not count as something that exists, so that a caller that looks first (keygen)
// goes on to the writer's refusal.
TEST(DeviceNames, RefusedByEveryWriter) {
    TempDir dir;
    for (const wchar_t* name : {L"aux.json", L"COM1.bin", L"con.txt", L"nul.bin", L"CONOUT$", L"lpt\u00b9. "}) {
        SCOPED_TRACE(display_path(name));
        EXPECT_FALSE(path_exists(dir.path() / name));
        auto created = create_new_file(dir.path() / name, as_bytes("secret"));
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error(), detail::device_name_error());
        EXPECT_EQ(created.error().message(),
                  "Windows reserves this name for a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, also "
                  "with an extension); choose another name");
        auto replaced = replace_file(dir.path() / name, as_bytes("proof"));
        ASSERT_FALSE(replaced.has_value());
        EXPECT_EQ(replaced.error(), detail::device_name_error());
    }
    // A folder cannot take a device name, NUL included, at any depth.
    for (const wchar_t* folder : {L"out/aux", L"Con./sub", L"nul", L"a/com2.d/b"}) {
        SCOPED_TRACE(display_path(folder));
        auto made = platform::create_directories(dir.path() / folder);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), detail::device_name_error());
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
    // Look-alikes are files like any other.
    ASSERT_TRUE(create_new_file(dir / "auxiliary.json", as_bytes("a")).has_value());
    ASSERT_TRUE(replace_file(dir / "com0.bin", as_bytes("b")).has_value());
    ASSERT_TRUE(platform::create_directories(dir / "console" / "com10").has_value());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"auxiliary.json", "com0.bin", "console"}));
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

// Paths from arguments and paths shown: UTF-8 both ways, and text that is not valid becomes
// U+FFFD instead of an exception.
TEST(Paths, Utf8BothWaysAndReplacementForWhatIsNotValid) {
    const auto path = path_from_argument("prüfung µ/id ü.json");
    EXPECT_EQ(path.native(), L"prüfung µ/id ü.json");
    EXPECT_EQ(display_path(path), "prüfung µ/id ü.json");
    EXPECT_EQ(path_from_argument("a\xff.bin").native(), L"a\uFFFD.bin");
    const wchar_t unpaired[] = {L'x', wchar_t(0xD800), L'y', 0};
    EXPECT_EQ(display_path(fs::path(unpaired)), "x\uFFFDy");
}

// Standard error on a real console: a pseudo console, whose screen comes back as UTF-8 text with
// control sequences. The probe sees a terminal, and its UTF-8 text shows as the characters it
// encodes although the console's code page is 437, where "✓" and "…" do not exist.
TEST(Console, UnicodeOnARealConsoleWhateverItsCodePage) {
    test::PseudoConsoleRun run(VESK_CONSOLE_PROBE, {"prüfung µ ✓ …"});
    if (!run.has_console()) GTEST_SKIP() << "no pseudo console on this system";
    ASSERT_TRUE(run.started()) << ::GetLastError();
    EXPECT_EQ(run.exit_status(std::chrono::seconds(60)), 0);
    const std::string shown = run.close_and_read();
    EXPECT_NE(shown.find("terminal prüfung µ ✓ …"), std::string::npos) << shown;
}

}  // namespace
}  // namespace vesk::platform

#endif  // _WIN32
