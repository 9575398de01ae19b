// The Windows console layer: text on a real console whatever its code page, and what it answers
// about standard error: whether the console interprets control sequences (only once it has taken
// virtual terminal processing) and how many columns a line may fill (the window's width but the
// last column). Windows only.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/process.hpp"
#include "support/pseudo_console.hpp"

namespace vesk::platform {
namespace {

std::string answers_on_console(bool without_vt, SHORT columns) {
    std::vector<std::string> args{"--answers"};
    if (without_vt) args.push_back("--without-vt");
    test::PseudoConsoleRun run(VESK_CONSOLE_PROBE, args, COORD{columns, 30});
    if (!run.has_console()) return "no pseudo console";
    EXPECT_TRUE(run.started()) << ::GetLastError();
    EXPECT_EQ(run.exit_status(std::chrono::seconds(60)), 0);
    return run.close_and_read();
}

TEST(ConsoleAnswers, ControlSequencesOnlyOnceTheConsoleTookVirtualTerminalProcessing) {
    const std::string taken = answers_on_console(false, 81);
    if (taken == "no pseudo console") GTEST_SKIP() << "no pseudo console on this system";
    EXPECT_NE(taken.find("control sequences: yes, columns: 80"), std::string::npos) << taken;
    const std::string refused = answers_on_console(true, 101);
    EXPECT_NE(refused.find("control sequences: no, columns: 100"), std::string::npos) << refused;
}

TEST(ConsoleAnswers, NoTerminalNoWidth) {
    const auto r = test::run_process(VESK_CONSOLE_PROBE, {"--answers"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "control sequences: no, columns: none\n");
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
