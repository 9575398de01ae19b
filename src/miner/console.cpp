#include "miner/console.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "crypto/bytes.hpp"
#include "platform/console.hpp"

namespace vesk::miner {

namespace {

constexpr std::size_t BAR_CELLS = 32;
constexpr std::string_view BAR_DONE = "=";
constexpr std::string_view BAR_HEAD = ">";
constexpr std::string_view BAR_TODO = "\u00B7";  // ·
constexpr std::string_view CLEAR_TO_END_OF_LINE = "\x1b[K";

}  // namespace

std::string report_line(std::string_view label, std::string_view value, std::size_t width) {
    std::string out = "  ";
    out += label;
    // The two leading spaces count: "epoch" fills 7 bytes and gets 6 more spaces to reach 13. A
    // label that is too long is kept whole, and the test stops the unsigned subtraction from
    // wrapping.
    if (out.size() < width) out.append(width - out.size(), ' ');
    out += value;
    return out;
}

void print_line(std::string_view line) {
    std::string text(line);
    text += '\n';
    if (auto written = platform::write_stdout(text); !written) throw StdoutFailure{written.error()};
}

std::string hex_prefix(std::span<const std::uint8_t> bytes, std::size_t n) {
    return to_hex(bytes.first(std::min(n, bytes.size()))) + "\u2026";
}

std::string format_duration(std::chrono::nanoseconds d) {
    const std::uint64_t ns = d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0;
    struct Unit {
        std::uint64_t ns;
        std::string_view suffix;
    };
    static constexpr Unit UNITS[] = {
        {1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "\u00B5s"}, {1, "ns"}};
    const Unit* unit = &UNITS[3];
    // Units run from largest to smallest, so the first match wins; zero matches none and stays in
    // nanoseconds. The unit is chosen before rounding, so 999'999 ns shows as 1000.00µs.
    for (const Unit& u : UNITS) {
        if (ns >= u.ns) {
            unit = &u;
            break;
        }
    }
    // Hundredths of the unit, rounded half up; below a nanosecond there is nothing to round.
    std::uint64_t hundredths = unit->ns >= 100 ? (ns + unit->ns / 200) / (unit->ns / 100) : ns * 100;
    // 3'045 ns becomes 305 hundredths of a microsecond; the padding keeps the zero in 3.05.
    return fmt::format("{}.{:02}{}", hundredths / 100, hundredths % 100, unit->suffix);
}

std::string_view verdict_text(bool is_eligible) { return is_eligible ? "ELIGIBLE ✓" : "NOT ELIGIBLE"; }

std::string batch_progress_label(std::uint64_t i, std::uint64_t n) {
    return fmt::format("  [{}/{}]      ", i, n);
}

std::string batch_group_progress_label(std::span<const std::uint64_t> proofs, std::uint64_t n) {
    if (proofs.size() == 1) return batch_progress_label(proofs.front(), n);
    // Needs a non-empty list without duplicates, as only the ends are compared: 3,4,5,6 spans 4
    // numbers for 4 proofs, but 3,4,6,7 spans 5.
    const bool consecutive = proofs.back() - proofs.front() + 1 == proofs.size();
    const std::string names = consecutive ? fmt::format("{}-{}", proofs.front(), proofs.back())
                                          : fmt::format("{}", fmt::join(proofs, ","));
    return fmt::format("  [{}/{}]      ", names, n);
}

std::string render_progress_line(std::string_view label, std::uint64_t pos, std::uint64_t len,
                                 std::string_view msg) {
    float fraction = 1.0f;
    if (len != 0) fraction = std::min(1.0f, static_cast<float>(pos) / static_cast<float>(len));
    const float cells = fraction * static_cast<float>(BAR_CELLS);
    // Truncates, so a cell fills only once fully reached: 1 of 100 gives 0.32 cells, drawn as the
    // head and 31 dots.
    const auto done = std::min(BAR_CELLS, static_cast<std::size_t>(cells));
    const bool head = cells > 0.0f && done < BAR_CELLS;
    // nearbyint rounds in the current mode, which is to nearest with ties to even.
    const auto percent = static_cast<unsigned>(std::nearbyint(fraction * 100.0f));

    std::string out(label);
    out += '[';
    for (std::size_t i = 0; i < done; ++i) out += BAR_DONE;
    if (head) out += BAR_HEAD;
    for (std::size_t i = done + (head ? 1 : 0); i < BAR_CELLS; ++i) out += BAR_TODO;
    out += fmt::format("] {}% ", percent);
    out += msg;
    return out;
}

BarTerminal stderr_bar_terminal() {
    if (!platform::stderr_is_terminal()) return BarTerminal::none;
    return platform::stderr_interprets_control_sequences() ? BarTerminal::control_sequences : BarTerminal::plain;
}

ProgressBar::ProgressBar(std::uint64_t length, std::string label)
    : ProgressBar(length, std::move(label), platform::write_stderr, stderr_bar_terminal(),
                  std::chrono::steady_clock::now) {}

ProgressBar::ProgressBar(std::uint64_t length, std::string label, Sink sink, BarTerminal terminal, TimeSource clock)
    : length_(length),
      label_(std::move(label)),
      sink_(std::move(sink)),
      terminal_(terminal),
      clock_(std::move(clock)) {}

ProgressBar::~ProgressBar() {
    if (drawn_ && !finished_) {
        // An exception leaving a destructor would end the program.
        try {
            sink_("\n");
        } catch (...) {
            // Nothing sensible is left to do with a console that cannot be written.
        }
    }
}

void ProgressBar::set_position(std::uint64_t pos) {
    if (finished_) return;
    pos_ = pos;
    if (terminal_ == BarTerminal::none) return;
    const auto now = clock_();
    // The last report is drawn whatever the rate: the line then shows 100% until the finish.
    if (drawn_ && now - last_draw_ < MIN_REDRAW_INTERVAL && pos != length_) return;
    last_draw_ = now;
    draw(false);
}

void ProgressBar::finish(std::string_view message) {
    if (finished_) return;
    pos_ = length_;
    msg_.assign(message);
    if (terminal_ != BarTerminal::none) draw(true);
    finished_ = true;
}

void ProgressBar::draw(bool final_line) {
    std::string text = "\r";
    text += render_progress_line(label_, pos_, length_, msg_);
    if (terminal_ == BarTerminal::control_sequences) text += CLEAR_TO_END_OF_LINE;
    if (final_line) text += '\n';
    sink_(text);
    drawn_ = true;
}

}  // namespace vesk::miner
