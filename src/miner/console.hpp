// Console output of the commands: aligned report lines, value rendering, durations, and the
// one-line progress bar drawn on standard error while a dataset is filled.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vesk::miner {

// Label widths, counting the two leading spaces: "  epoch      ", "  PROOF GENERATED   ",
// "  BATCH COMPLETE   ", "  pk   ".
inline constexpr std::size_t REPORT_WIDTH = 13;
inline constexpr std::size_t HEADLINE_WIDTH = 20;
inline constexpr std::size_t BATCH_WIDTH = 19;
inline constexpr std::size_t KEYGEN_WIDTH = 7;

// Two spaces and `label`, padded with spaces to `width` bytes, then `value`.
std::string report_line(std::string_view label, std::string_view value, std::size_t width = REPORT_WIDTH);

// Thrown by print_line when standard output cannot be written (a full disk, a closed pipe): the
// report is lost, so the run ends with "writing standard output" on standard error, status 1.
struct StdoutFailure {
    std::error_code error;
};

// Writes `line` and a line feed to standard output, flushed; throws StdoutFailure on failure.
void print_line(std::string_view line);

// The first `n` bytes as lower-case hexadecimal followed by "…" (fewer when `bytes` is shorter).
std::string hex_prefix(std::span<const std::uint8_t> bytes, std::size_t n);

// "12.35s", "250.00ms", "3.21µs", "0.00ns": the largest unit in which the value is at least 1,
// two decimals rounded half up from the whole nanosecond count. Negative durations show as 0.
std::string format_duration(std::chrono::nanoseconds d);

// "ELIGIBLE ✓" or "NOT ELIGIBLE".
std::string_view verdict_text(bool is_eligible);

// Progress labels: "  effort     " for `mine`, "  [i/N]      " for proof i of N in `batch`.
inline constexpr std::string_view MINE_PROGRESS_LABEL = "  effort     ";
std::string batch_progress_label(std::uint64_t i, std::uint64_t n);
// The label of a group of proofs mined side by side, `proofs` ascending: "  [3-6/10]      " when
// they are consecutive, else "  [3,4,6,7/10]      "; a single proof's as batch_progress_label.
std::string batch_group_progress_label(std::span<const std::uint64_t> proofs, std::uint64_t n);

// `label`, "[", a 32-cell bar of "=", ">" and "·", "] ", the percentage, "% " and `msg`.
// The fraction is min(1, pos / len) in single precision (1 when len is 0); the percentage is
// that fraction times 100 rounded to the nearest integer, ties to even.
std::string render_progress_line(std::string_view label, std::uint64_t pos, std::uint64_t len,
                                 std::string_view msg);

// Where a bar draws: not a terminal (nothing is drawn), a terminal that shows control sequences
// as characters, or one that interprets them.
enum class BarTerminal { none, plain, control_sequences };

// The terminal standard error is, as the platform reports it.
BarTerminal stderr_bar_terminal();

// A progress bar redrawn in place on standard error, at most 20 times a second while the
// position moves; the position at the length is always drawn, and the finished line stays on
// screen. Nothing is drawn when the stream is not a terminal. Each redraw returns to the start
// of the line and writes the whole line again; as the line never gets shorter, nothing needs
// clearing, and the end of the line is cleared only where the terminal interprets the control
// sequence (it removes what was typed on the line meanwhile).
class ProgressBar {
public:
    using Sink = std::function<void(std::string_view)>;
    using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds MIN_REDRAW_INTERVAL{50};

    // Draws to standard error when it is a terminal, timed by the steady clock.
    ProgressBar(std::uint64_t length, std::string label);
    // Draws through `sink` to a terminal of the kind `terminal`, timed by `clock` (tests give
    // their own).
    ProgressBar(std::uint64_t length, std::string label, Sink sink, BarTerminal terminal, TimeSource clock);
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    // A bar left unfinished (the work failed) ends its line so later output starts below it.
    ~ProgressBar();

    void set_position(std::uint64_t pos);
    // Moves to the end, shows `message` and leaves the line on screen.
    void finish(std::string_view message);

    std::uint64_t position() const { return pos_; }

private:
    void draw(bool final_line);

    std::uint64_t length_;
    std::uint64_t pos_ = 0;
    std::string label_;
    std::string msg_;
    Sink sink_;
    BarTerminal terminal_;
    TimeSource clock_;
    bool drawn_ = false;     // something is on the current line
    bool finished_ = false;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace vesk::miner
