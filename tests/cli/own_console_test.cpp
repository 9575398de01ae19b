// The program started in a console of its own, as a double-click in Explorer starts it: without
// arguments it shows its help, says that it is a command-line program and waits for Enter before
// the window closes; with arguments it runs as in a terminal. Windows only (a POSIX terminal
// always belongs to a shell).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/pseudo_console.hpp"

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

const std::string NOTE_START = "vesk-miner is a command-line program: open a terminal in this folder";
const std::string PRESS_ENTER = "Press Enter to close this window.";

TEST(OwnConsole, NoArgumentsShowTheHelpAndWaitForEnter) {
    PseudoConsoleRun run(VESK_MINER_BINARY, {});
    if (!run.has_console()) GTEST_SKIP() << "no pseudo console on this system";
    ASSERT_TRUE(run.started()) << ::GetLastError();
    EXPECT_TRUE(run.still_running_after(3s)) << "the window would close before it can be read";
    run.leave_open();
    run.type("\r");
    EXPECT_EQ(run.exit_status(30s), 2);
    const std::string screen = run.screen_with(PRESS_ENTER, 10s);
    EXPECT_NE(screen.find("Usage:"), std::string::npos) << screen;
    EXPECT_NE(screen.find("keygen"), std::string::npos) << screen;
    EXPECT_NE(screen.find(NOTE_START), std::string::npos) << screen;
    EXPECT_NE(screen.find("(see README.txt)"), std::string::npos) << screen;
    EXPECT_NE(screen.find(PRESS_ENTER), std::string::npos) << screen;
}

// A line typed before Enter is read and dropped; the status stays that of a usage error.
TEST(OwnConsole, ALineTypedBeforeEnterEndsTheWaitToo) {
    PseudoConsoleRun run(VESK_MINER_BINARY, {});
    if (!run.has_console()) GTEST_SKIP() << "no pseudo console on this system";
    ASSERT_TRUE(run.started()) << ::GetLastError();
    EXPECT_TRUE(run.still_running_after(2s));
    run.leave_open();
    run.type("keygen\r");
    EXPECT_EQ(run.exit_status(30s), 2);
}

// In a terminal the console is shared with the shell: no arguments end at once, as on Linux.
TEST(OwnConsole, NoArgumentsInATerminalEndAtOnce) {
    wchar_t system[MAX_PATH];
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::string cmd = narrow(std::wstring(system) + L"\\cmd.exe");
    PseudoConsoleRun run(cmd, {"/c", VESK_MINER_BINARY});
    if (!run.has_console()) GTEST_SKIP() << "no pseudo console on this system";
    ASSERT_TRUE(run.started()) << ::GetLastError();
    EXPECT_EQ(run.exit_status(30s), 2);
    const std::string screen = run.close_and_read();
    EXPECT_NE(screen.find("Usage:"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(PRESS_ENTER), std::string::npos) << screen;
}

// With arguments nothing waits, whatever the outcome.
TEST(OwnConsole, WithArgumentsTheProgramRunsAsInATerminal) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shown;
    };
    const Case cases[] = {
        {{"--version"}, 0, "vesk-miner 2.0.0-draft.1"},
        {{"-h"}, 0, "Usage:"},
        {{"mine"}, 2, "--epoch <EPOCH>"},
        {{"verify", "no such file.bin"}, 1, "Error:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        PseudoConsoleRun run(VESK_MINER_BINARY, c.args);
        if (!run.has_console()) GTEST_SKIP() << "no pseudo console on this system";
        ASSERT_TRUE(run.started()) << ::GetLastError();
        EXPECT_EQ(run.exit_status(30s), c.status);
        const std::string screen = run.close_and_read();
        EXPECT_NE(screen.find(c.shown), std::string::npos) << screen;
        EXPECT_EQ(screen.find(PRESS_ENTER), std::string::npos) << screen;
    }
}

}  // namespace
}  // namespace vesk::test

#endif  // _WIN32
