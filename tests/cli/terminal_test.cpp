// The program in a terminal window (a pseudo terminal): help screens take the terminal's width,
// and the progress line is redrawn with the control sequence that clears the rest of the line.
// POSIX only; the Windows console's answers are in the platform tests.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "miner/cli.hpp"
#include "support/process.hpp"
#include "support/pseudo_terminal.hpp"

namespace vesk::miner {
namespace {

std::string screen(std::vector<std::string> args, std::size_t width) {
    args.insert(args.begin(), test::MINER_NAME);
    auto r = parse_cli(args, {width, width});
    return r ? "" : r.error().text;
}

TEST(Terminal, HelpScreensTakeTheTerminalsWidth) {
    for (unsigned short columns : {50, 80, 132}) {
        SCOPED_TRACE(columns);
        auto help = test::run_on_terminal(VESK_MINER_BINARY, {"help", "mine"}, columns);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, screen({"mine", "-h"}, columns));
        // Without arguments the help goes to standard error, at that terminal's width whatever
        // standard output is.
        for (bool stdout_too : {true, false}) {
            auto none = test::run_on_terminal(VESK_MINER_BINARY, {}, columns, {}, stdout_too);
            EXPECT_EQ(none.status, 2);
            EXPECT_EQ(none.out, screen({"-h"}, columns)) << stdout_too;
        }
    }
    EXPECT_NE(screen({"mine", "-h"}, 80), screen({"mine", "-h"}, 132));
}

TEST(Terminal, TheProgressLineClearsTheRestOfItsLine) {
    test::TempDir dir;
    ASSERT_EQ(test::run_miner({"keygen"}, dir.path()).status, 0);
    auto r = test::run_on_terminal(VESK_MINER_BINARY, {"mine", "--epoch", "1", "--mem", "8KiB", "--challenges", "4"},
                                   80, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string full = "\r  effort     [" + std::string(32, '=') + "] 100% done\x1b[K\n";
    EXPECT_NE(r.out.find(full), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vesk::miner

#endif  // _WIN32
