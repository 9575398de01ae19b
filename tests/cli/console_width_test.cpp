// The program on a Windows console window of a given width (a pseudo console): its help screens
// are wrapped to the window's width but its last column. Windows only; on POSIX the terminal
// tests do the same on a pseudo terminal.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "miner/cli.hpp"
#include "support/process.hpp"
#include "support/pseudo_console.hpp"

namespace vesk::miner {
namespace {

TEST(ConsoleWidth, HelpScreensTakeTheWindowsWidth) {
    for (SHORT window : {81, 61}) {
        SCOPED_TRACE(window);
        test::PseudoConsoleRun run(VESK_MINER_BINARY, {"help", "mine"}, COORD{window, 60});
        if (!run.has_console()) GTEST_SKIP() << "no pseudo console on this system";
        ASSERT_TRUE(run.started()) << ::GetLastError();
        EXPECT_EQ(run.exit_status(std::chrono::seconds(60)), 0);
        const std::string shown = run.close_and_read();
        const std::size_t width = static_cast<std::size_t>(window) - 1;
        auto expected = parse_cli({test::MINER_NAME, "mine", "-h"}, {width, width});
        ASSERT_FALSE(expected.has_value());
        // The console sends its screen line by line; every line of the screen is on it, but a word
        // wider than the window, which the console breaks where the window ends.
        const std::string& text = expected.error().text;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            if (!line.empty() && line.size() <= width) {
                EXPECT_NE(shown.find(line), std::string::npos) << "[" << line << "]\n" << shown;
            }
            at = end + 1;
        }
    }
}

}  // namespace
}  // namespace vesk::miner

#endif  // _WIN32
