// What Windows does in its own way: named pipes and devices in place of FIFOs, a rename refused
// while another program holds the file, the read-only attribute, the names it takes for devices,
// a folder held through a file of its own. The POSIX counterparts are in files_posix_test.cpp.
#ifdef _WIN32

#include "platform/command_line.hpp"
#include "platform/files.hpp"
#include "platform/windows_common.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "platform/judged_replacement.hpp"
#include "support/process.hpp"

#undef ReplaceFile  // windows.h's name for ReplaceFileA/W

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using judged::names_in;
using test::read_text;
using test::TempDir;
using test::write_text;

const std::string BIG(100000, 'n');

// A named pipe of this process, "\\.\pipe\vesk-test-PID-NAME".
std::wstring pipe_name(const wchar_t* name) {
    return L"\\\\.\\pipe\\vesk-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
}

// Only files on disk are opened for reading: a device or a named pipe is refused.
TEST(FileReader, OpenRegularRefusesDevicesAndPipes) {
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

}  // namespace
}  // namespace vesk::platform

#endif  // _WIN32
