/*
 * Pins the printed form of an error down to the spaces: the message comes first, then, if there
 * are causes, a blank line and an indented list with the outermost cause on top. A single cause
 * stands without a number; several are numbered from 0.
 */
#include "miner/report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vesk::miner {
namespace {

Error with_causes(std::string message, std::vector<std::string> causes) {
    Error e(std::move(message));
    e.causes = std::move(causes);
    return e;
}

TEST(RenderReport, Layouts) {
    struct Case {
        Error error;
        std::string expected;
    };
    // A number takes 5 columns and the colon and space two more, so continuation lines of numbered
    // causes start after 7 spaces, and even an empty line gets them. Without numbers the indent is
    // 4.
    const std::vector<Case> cases = {
        {Error("secret key must be 32 bytes"), "Error: secret key must be 32 bytes\n"},
        {with_causes("reading proof.bin", {"No such file or directory (os error 2)"}),
         "Error: reading proof.bin\n"
         "\n"
         "Caused by:\n"
         "    No such file or directory (os error 2)\n"},
        {with_causes("outer", {"middle", "inner", "root"}),
         "Error: outer\n"
         "\n"
         "Caused by:\n"
         "    0: middle\n"
         "    1: inner\n"
         "    2: root\n"},
        // Continuation lines of a cause line up under its first line.
        {with_causes("outer", {"first line\nsecond line"}),
         "Error: outer\n\nCaused by:\n    first line\n    second line\n"},
        {with_causes("outer", {"a\nb", "c\n\nd"}),
         "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n       \n       d\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_report(c.error), c.expected);
}

TEST(RenderReport, NumbersAreRightAlignedInFiveColumns) {
    std::vector<std::string> causes;
    // Twelve causes reach the indexes 10 and 11, whose second digit takes up one leading space so
    // that the colons stay in line.
    for (int i = 0; i < 12; ++i) causes.push_back(fmt::format("c{}", i));
    const std::string report = render_report(with_causes("m", causes));
    EXPECT_NE(report.find("\n    9: c9\n   10: c10\n   11: c11\n"), std::string::npos) << report;
}

TEST(RenderReport, ContextWrapsOutermostFirst) {
    // context() makes its text the new message and puts the old message at the front of the
    // causes.
    Error e = Error("Odd number of digits").context("threshold hex");
    EXPECT_EQ(render_report(e), "Error: threshold hex\n\nCaused by:\n    Odd number of digits\n");
    Error twice = std::move(e).context("outer");
    EXPECT_EQ(render_report(twice),
              "Error: outer\n\nCaused by:\n    0: threshold hex\n    1: Odd number of digits\n");
}

}  // namespace
}  // namespace vesk::miner
