#include "miner/console.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace vesk::miner {
namespace {

using namespace std::chrono_literals;

// "=" × done, then the head ">" when present, then "·" up to 32 cells.
std::string bar(std::size_t done, bool head) {
    std::string out(done, '=');
    if (head) out += '>';
    // The head takes one of the 32 cells: bar(8, true) is 8 "=", one ">" and 23 dots. Each dot is
    // one cell but two bytes in UTF-8, so the string's size is not its width.
    for (std::size_t i = done + (head ? 1 : 0); i < 32; ++i) out += "\u00B7";
    return out;
}

TEST(FormatDuration, UnitsAndRounding) {
    struct Case {
        std::chrono::nanoseconds d;
        std::string text;
    };
    // The unit is chosen before rounding to two decimals: 999'995ns is 999.995µs, stays in
    // microseconds and prints as 1000.00. Seconds are the largest unit, so an hour is 3600.00s,
    // and a negative duration prints as zero.
    const std::vector<Case> cases = {
        {0ns, "0.00ns"},
        {1ns, "1.00ns"},
        {999ns, "999.00ns"},
        {1000ns, "1.00\u00B5s"},
        {3'214ns, "3.21\u00B5s"},
        {3'215ns, "3.22\u00B5s"},  // half up
        {999'994ns, "999.99\u00B5s"},
        {999'995ns, "1000.00\u00B5s"},  // rounding never changes the unit
        {250ms, "250.00ms"},
        {999'996'000ns, "1000.00ms"},
        {1s, "1.00s"},
        {1'234'567'000ns, "1.23s"},
        {1'235'000'000ns, "1.24s"},
        {12'345'000'000ns, "12.35s"},
        {75'500ms, "75.50s"},
        {3600s, "3600.00s"},
        {-5ns, "0.00ns"},
        {std::chrono::nanoseconds::max(), "9223372036.85s"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.d), c.text) << c.d.count();
}

// A line is two spaces, the label padded to a fixed width, then the value. At the default width
// "epoch" gets 6 spaces and "challenges" 1, so both values start after 13 characters; the
// headline, batch and keygen widths move that to 20, 19 and 7.
TEST(ReportLines, LabelWidthsAndValues) {
    EXPECT_EQ(report_line("epoch", "7"), "  epoch      7");
    EXPECT_EQ(report_line("challenges", "16"), "  challenges 16");
    EXPECT_EQ(report_line("proof file", "vesk-proof.bin"), "  proof file vesk-proof.bin");
    EXPECT_EQ(report_line("PROOF GENERATED", "37428 bytes in 1.23s", HEADLINE_WIDTH),
              "  PROOF GENERATED   37428 bytes in 1.23s");
    EXPECT_EQ(report_line("VRF VERIFIED", "x", HEADLINE_WIDTH), "  VRF VERIFIED      x");
    EXPECT_EQ(report_line("BATCH COMPLETE", "3 proofs", BATCH_WIDTH), "  BATCH COMPLETE   3 proofs");
    EXPECT_EQ(report_line("combined file", "p", BATCH_WIDTH), "  combined file    p");
    EXPECT_EQ(report_line("pk", "ab", KEYGEN_WIDTH), "  pk   ab");
    EXPECT_EQ(report_line("file", "ab", KEYGEN_WIDTH), "  file ab");
    EXPECT_EQ(MINE_PROGRESS_LABEL.size(), REPORT_WIDTH);
    // Six spaces follow the bracket whatever its length, so the label for 10 of 10 is two
    // characters longer than the one for 2 of 5.
    EXPECT_EQ(batch_progress_label(2, 5), "  [2/5]      ");
    EXPECT_EQ(batch_progress_label(10, 10), "  [10/10]      ");
}

TEST(ReportLines, GroupLabelsNameTheirProofs) {
    const std::vector<std::uint64_t> consecutive = {3, 4, 5, 6}, gaps = {3, 4, 6, 7}, pair = {9, 10}, one = {4};
    // Numbers without a gap shorten to the first and last. A single gap turns the whole group into
    // a list: 3, 4, 6, 7 does not become 3-4,6-7.
    EXPECT_EQ(batch_group_progress_label(consecutive, 10), "  [3-6/10]      ");
    EXPECT_EQ(batch_group_progress_label(gaps, 10), "  [3,4,6,7/10]      ");
    EXPECT_EQ(batch_group_progress_label(pair, 10), "  [9-10/10]      ");
    EXPECT_EQ(batch_group_progress_label(one, 10), batch_progress_label(4, 10));
}

TEST(HexPrefix, FirstBytesAndEllipsis) {
    std::array<std::uint8_t, 64> beta{};
    for (std::size_t i = 0; i < beta.size(); ++i) beta[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(hex_prefix(beta, 8), "a0a1a2a3a4a5a6a7\u2026");
    EXPECT_EQ(hex_prefix(beta, 16), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\u2026");
    // Eight bytes are asked for but the span has two: both are shown, and the ellipsis still
    // follows.
    EXPECT_EQ(hex_prefix(std::span(beta).first(2), 8), "a0a1\u2026");
}

TEST(ProgressLine, Examples) {
    const std::string label(MINE_PROGRESS_LABEL);
    struct Case {
        std::uint64_t pos, len;
        std::string msg;
        std::string expected;
    };
    const std::uint64_t big = std::uint64_t{1} << 23;
    // Full cells are rounded down, so 255/256 of 32 gives 31, while the percentage is rounded to
    // nearest. No head is drawn at position 0 or on a full bar. A position beyond the length
    // counts as the length, and a length of 0 counts as finished.
    const std::vector<Case> cases = {
        {0, 4, "", label + "[" + bar(0, false) + "] 0% "},
        {1, 4, "", label + "[" + bar(8, true) + "] 25% "},
        {2, 4, "", label + "[" + bar(16, true) + "] 50% "},
        {3, 4, "", label + "[" + bar(24, true) + "] 75% "},
        {4, 4, "done", label + "[" + bar(32, false) + "] 100% done"},
        // 255/256 of the default dataset already rounds to 100% while the bar is not full.
        {big / 256 * 255, big, "", label + "[" + bar(31, true) + "] 100% "},
        {big, big, "done", label + "[" + bar(32, false) + "] 100% done"},
        {9, 4, "", label + "[" + bar(32, false) + "] 100% "},
        {0, 0, "", label + "[" + bar(32, false) + "] 100% "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_progress_line(label, c.pos, c.len, c.msg), c.expected) << c.pos << "/" << c.len;
}

TEST(ProgressLine, PercentRoundsHalfToEven) {
    // The odd positions are the ties: 1/8 is 12.5% and goes down to 12, 3/8 is 37.5% and goes up
    // to 38.
    const std::vector<std::string> expected = {"12", "25", "38", "50", "62", "75", "88", "100"};
    for (std::uint64_t pos = 1; pos <= 8; ++pos) {
        const std::string line = render_progress_line("", pos, 8, "");
        const auto end = line.rfind("% ");
        // Searching backwards from the percent sign finds the bracket that closes the bar; adding
        // 2 skips it and its space, leaving only the digits.
        const auto start = line.rfind("] ", end) + 2;
        EXPECT_EQ(line.substr(start, end - start), expected[pos - 1]) << pos;
    }
}

// A bar on a fake terminal with a clock the test moves by hand.
struct FakeTerminal {
    std::vector<std::string> writes;
    std::chrono::steady_clock::time_point now{};

    ProgressBar bar(std::uint64_t len, BarTerminal terminal = BarTerminal::control_sequences,
                    std::string label = std::string(MINE_PROGRESS_LABEL)) {
        return ProgressBar(
            len, std::move(label), [this](std::string_view s) { writes.emplace_back(s); }, terminal,
            [this] { return now; });
    }
};

// Control bytes written out, "\x1b" for the escape and "\r", "\n" for the line controls.
std::string escaped(const std::vector<std::string>& writes) {
    std::string out;
    for (const std::string& w : writes) {
        for (char c : w) {
            if (c == '\x1b') out += "\\x1b";
            else if (c == '\r') out += "\\r";
            else if (c == '\n') out += "\\n";
            else out += c;
        }
    }
    return out;
}

// Characters on screen, a UTF-8 sequence counting as one.
std::size_t columns(std::string_view line) {
    return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Each redraw returns to the start of the line and writes all of it again. A terminal that shows
// control sequences as characters (a Windows console without virtual terminal processing) gets
// none: the line never gets shorter, so the new one covers all of the old. One that interprets
// them has the rest of the line cleared as well.
TEST(ProgressBar, ControlSequencesOnlyWhereTheTerminalInterpretsThem) {
    const std::string label = batch_progress_label(2, 5);
    for (BarTerminal terminal : {BarTerminal::plain, BarTerminal::control_sequences}) {
        const std::string clear = terminal == BarTerminal::control_sequences ? "\x1b[K" : "";
        FakeTerminal t;
        {
            auto bar = t.bar(4, terminal, label);
            for (std::uint64_t pos = 0; pos <= 4; ++pos) {
                bar.set_position(pos);
                t.now += 100ms;
            }
            bar.finish("done in 1.23s");
        }
        std::vector<std::string> expected;
        for (std::uint64_t pos = 0; pos <= 4; ++pos)
            expected.push_back(std::string("\r").append(render_progress_line(label, pos, 4, "")).append(clear));
        expected.push_back(
            std::string("\r").append(render_progress_line(label, 4, 4, "done in 1.23s")).append(clear).append("\n"));
        EXPECT_EQ(t.writes, expected);
        if (terminal == BarTerminal::plain) {
            for (const std::string& w : t.writes) EXPECT_EQ(w.find('\x1b'), std::string::npos) << escaped({w});
            RecordProperty("plain_terminal_bytes", escaped(t.writes));
        }
    }

    // What leaves no control sequence safe: a line is never shorter than the one it covers, from
    // 0% through the rounding of 255/256 of the default dataset up to the finish with its message.
    for (const std::uint64_t len : {std::uint64_t{4}, std::uint64_t{8}, std::uint64_t{1} << 23}) {
        std::size_t previous = 0;
        for (std::uint64_t k = 0; k <= 256; ++k) {
            const std::size_t now = columns(render_progress_line(label, len * k / 256, len, ""));
            EXPECT_GE(now, previous) << k << "/256 of " << len;
            previous = now;
        }
        EXPECT_GE(columns(render_progress_line(label, len, len, "done")), previous);
    }
}

TEST(ProgressBar, RedrawsInPlaceAndLeavesTheFinishedLine) {
    FakeTerminal t;
    {
        // The inner block destroys the bar before the writes are counted, so an extra line end
        // written after finish would show up as a third write.
        auto bar = t.bar(4);
        bar.set_position(1);
        t.now += 100ms;
        bar.finish("done");
    }
    ASSERT_EQ(t.writes.size(), 2u);
    // The carriage return goes back to the start of the line, and the escape sequence clears from
    // the cursor to its end, so a shorter line leaves no remains of a longer one.
    EXPECT_EQ(t.writes[0], std::string("\r").append(render_progress_line(MINE_PROGRESS_LABEL, 1, 4, "")).append("\x1b[K"));
    EXPECT_EQ(t.writes[1],
              std::string("\r").append(render_progress_line(MINE_PROGRESS_LABEL, 4, 4, "done")).append("\x1b[K\n"));
}

TEST(ProgressBar, AtMostTwentyRedrawsASecondAndTheFinishAlwaysDrawn) {
    FakeTerminal t;
    auto bar = t.bar(256);
    // Reports fall at 0, 10, ... 2550 ms and redraws at 0, 50, ... 2550 ms, which makes 2550 / 50
    // + 1 = 52.
    for (std::uint64_t pos = 1; pos <= 256; ++pos) {
        bar.set_position(pos);
        t.now += 10ms;  // 256 reports over 2.56 s
    }
    bar.finish("done");
    // One redraw per 50 ms window (52 windows) plus the finish.
    EXPECT_EQ(t.writes.size(), 52u + 1u);
    EXPECT_NE(t.writes.back().find("100% done"), std::string::npos);
    EXPECT_EQ(t.writes.back().back(), '\n');

    // A burst of reports inside one window draws once; the next window shows the latest.
    FakeTerminal burst;
    auto b = burst.bar(8);
    b.set_position(1);
    b.set_position(2);
    b.set_position(3);
    ASSERT_EQ(burst.writes.size(), 1u);
    // Exactly 50 ms after the last redraw is already enough for the next one. It shows 5/8, which
    // is 62.5% and rounds to the even 62.
    burst.now += 50ms;
    b.set_position(5);
    ASSERT_EQ(burst.writes.size(), 2u);
    EXPECT_NE(burst.writes[1].find("62% "), std::string::npos);
    b.finish("done in 1.00s");
    EXPECT_NE(burst.writes.back().find("100% done in 1.00s\x1b[K\n"), std::string::npos);
}

// The report at the length comes right after another inside one rate window; it is drawn at
// once, so the line shows 100% with no message while the proof is committed and opened.
TEST(ProgressBar, TheLastReportIsDrawnAtOnce) {
    const std::string label(MINE_PROGRESS_LABEL);
    FakeTerminal t;
    auto bar = t.bar(256);
    bar.set_position(250);
    t.now += 10ms;
    // Only 10 ms after the drawn report, this one is dropped, so the second write must come from
    // position 256.
    bar.set_position(255);
    t.now += 10ms;
    bar.set_position(256);
    ASSERT_EQ(t.writes.size(), 2u);
    EXPECT_EQ(t.writes[1], std::string("\r").append(render_progress_line(label, 256, 256, "")).append("\x1b[K"));
    EXPECT_TRUE(t.writes[1].ends_with("] 100% \x1b[K")) << t.writes[1];
    t.now += 2s;
    bar.finish("done");
    ASSERT_EQ(t.writes.size(), 3u);
    EXPECT_EQ(t.writes[2], std::string("\r").append(render_progress_line(label, 256, 256, "done")).append("\x1b[K\n"));
}

TEST(ProgressBar, NothingDrawnWhenNotATerminal) {
    FakeTerminal t;
    {
        auto bar = t.bar(4, BarTerminal::none);
        for (std::uint64_t pos = 1; pos <= 4; ++pos) {
            bar.set_position(pos);
            t.now += 1s;
        }
        bar.finish("done");
    }
    EXPECT_TRUE(t.writes.empty());
}

TEST(ProgressBar, AnAbandonedBarEndsItsLine) {
    FakeTerminal t;
    { t.bar(4).set_position(2); }
    // The temporary bar dies at the end of its statement without finish. Its destructor adds just
    // the line end, so later output does not continue on the bar's line.
    ASSERT_EQ(t.writes.size(), 2u);
    EXPECT_EQ(t.writes[1], "\n");

    // A bar that never drew leaves nothing behind.
    FakeTerminal quiet;
    { auto unused = quiet.bar(4); }
    EXPECT_TRUE(quiet.writes.empty());
}

}  // namespace
}  // namespace vesk::miner
