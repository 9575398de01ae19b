#include "miner/cli_help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <tuple>
#include <utility>

namespace vesk::miner::cli {

namespace {

// ---- line wrapping -------------------------------------------------------------------------

// Columns on screen: a UTF-8 sequence takes one.
std::size_t columns(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// Appends `words` separated by spaces, each line filled up to `width` columns and ended by a
// line feed. The first line goes on from column `indent`, which the caller has filled; the
// others start there too. A word wider than what a line leaves is never broken: it stands alone.
void append_words(std::string& out, std::span<const std::string_view> words, std::size_t indent, std::size_t width) {
    std::size_t column = indent;
    bool line_empty = true;
    for (std::string_view w : words) {
        const std::size_t n = columns(w);
        if (!line_empty && column + 1 + n > width) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++column;
        }
        out += w;
        column += n;
        line_empty = false;
    }
    out += '\n';
}

// Each line of `text` wrapped from column 0; empty lines stay.
void append_paragraphs(std::string& out, std::string_view text, std::size_t width) {
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        append_words(out, words_of(text.substr(at, end - at)), 0, width);
        at = end + 1;
    }
}

// ---- the screens' sections -----------------------------------------------------------------

// Where the help of an entry starts when it goes below the entry, as on the long screen.
constexpr std::size_t NEXT_LINE_INDENT = 10;

struct Row {
    std::string left;
    std::string_view help;
    std::string default_text;  // "[default: 16]"; empty when there is none

    Row(std::string left, std::string_view help, std::string_view default_value)
        : left(std::move(left)),
          help(help),
          default_text(default_value.empty() ? "" : fmt::format("[default: {}]", default_value)) {}

    // The words of the default, kept together where a line from `indent` holds them.
    std::vector<std::string_view> default_words(std::size_t indent, std::size_t width) const {
        if (default_text.empty()) return {};
        if (indent + columns(default_text) <= width) return {default_text};
        return words_of(default_text);
    }
    std::vector<std::string_view> words(std::size_t indent, std::size_t width) const {
        std::vector<std::string_view> out = words_of(help);
        for (std::string_view w : default_words(indent, width)) out.push_back(w);
        return out;
    }
};

// One section: aligned columns on the short screen, each entry's help continuing under its own
// column; on the long screen each entry's help on the lines below it, entries separated by an
// empty line. On the short screen too, an entry's help goes below it when a word of it is wider
// than its column leaves.
void append_section(std::string& out, std::string_view heading, const std::vector<Row>& rows, bool long_form,
                    std::size_t width) {
    if (rows.empty()) return;
    out += fmt::format("\n{}:\n", heading);
    std::size_t left_width = 0;
    for (const Row& r : rows) left_width = std::max(left_width, r.left.size());
    const std::size_t column = 2 + left_width + 2;
    const std::string next_line(NEXT_LINE_INDENT, ' ');
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (long_form) {
            if (i > 0) out += '\n';
            out += fmt::format("  {}\n{}", r.left, next_line);
            append_words(out, words_of(r.help), NEXT_LINE_INDENT, width);
            if (!r.default_text.empty()) {
                out += '\n' + next_line;
                append_words(out, r.default_words(NEXT_LINE_INDENT, width), NEXT_LINE_INDENT, width);
            }
            continue;
        }
        const auto beside = r.words(column, width);
        if (std::all_of(beside.begin(), beside.end(), [&](std::string_view w) { return column + columns(w) <= width; })) {
            out += fmt::format("  {:<{}}  ", r.left, left_width);
            append_words(out, beside, column, width);
        } else {
            out += fmt::format("  {}\n{}", r.left, next_line);
            append_words(out, r.words(NEXT_LINE_INDENT, width), NEXT_LINE_INDENT, width);
        }
    }
}

// ---- suggestions ---------------------------------------------------------------------------

// The Jaro similarity of two names, 0 (nothing in common) to 1 (equal): the characters they share
// within half the longer one's length of each other, and how many of those are out of order.
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty() ? 1.0 : 0.0;
    const std::size_t window = std::max(a.size(), b.size()) / 2 == 0 ? 0 : std::max(a.size(), b.size()) / 2 - 1;
    std::vector<bool> a_matched(a.size()), b_matched(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t end = std::min(b.size(), i + window + 1);
        for (std::size_t j = i > window ? i - window : 0; j < end; ++j) {
            if (b_matched[j] || a[i] != b[j]) continue;
            a_matched[i] = b_matched[j] = true;
            ++matches;
            break;
        }
    }
    if (matches == 0) return 0.0;
    std::size_t out_of_order = 0;
    for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
        if (!a_matched[i]) continue;
        while (!b_matched[j]) ++j;
        if (a[i] != b[j++]) ++out_of_order;
    }
    const double m = static_cast<double>(matches);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(out_of_order) / 2.0) / m) /
           3.0;
}

// Names this close to what was typed are offered as what was meant.
constexpr double SIMILAR = 0.7;

// The candidate most similar to `typed`, when one is close enough; both compared without their
// first `prefix` characters.
std::optional<std::string_view> most_similar(std::string_view typed, std::span<const std::string_view> candidates,
                                             std::size_t prefix = 0) {
    std::optional<std::string_view> best;
    double best_score = SIMILAR;
    for (std::string_view c : candidates) {
        const double score = jaro(typed.substr(prefix), c.substr(prefix));
        if (score > best_score) {
            best = c;
            best_score = score;
        }
    }
    return best;
}

}  // namespace

const CommandInfo& program_info() {
    static const CommandInfo program{{}, DESCRIPTION, {}, {}};
    return program;
}

const CommandInfo& help_info() {
    static const CommandInfo help{HELP_COMMAND, HELP_ABOUT, {}, {&HELP_ARGUMENT}};
    return help;
}

std::string display(const Argument& a) {
    if (!a.positional()) return fmt::format("{} <{}>", a.flag, a.value_name);
    return a.required() ? fmt::format("<{}>", a.value_name) : fmt::format("[{}]", a.value_name);
}

std::string usage(std::string_view program, const CommandInfo& command) {
    if (command.name.empty()) return fmt::format("Usage: {} <COMMAND>", program);
    std::string out = fmt::format("Usage: {} {}", program, command.name);
    const auto& args = command.arguments;
    if (std::any_of(args.begin(), args.end(), [](const Argument* a) { return !a->positional() && !a->required(); }))
        out += " [OPTIONS]";
    for (const Argument* a : args)
        if (!a->positional() && a->required()) out += fmt::format(" {}", display(*a));
    for (const Argument* a : args)
        if (a->positional()) out += fmt::format(" {}", display(*a));
    return out;
}

std::string help_screen(std::string_view program, const CommandInfo& command, bool long_help, std::size_t width) {
    const bool long_form = long_help && !command.long_about.empty();
    std::string out;
    append_paragraphs(out, long_form ? command.long_about : command.about, width);
    out += fmt::format("\n{}\n", usage(program, command));

    std::vector<Row> rows;
    if (command.name.empty()) {
        std::apply([&](const auto&... def) { (rows.push_back({std::string(def.name), def.about, {}}), ...); }, COMMANDS);
        rows.push_back({std::string(HELP_COMMAND), HELP_ABOUT, {}});
    }
    append_section(out, "Commands", rows, false, width);

    rows.clear();
    for (const Argument* a : command.arguments)
        if (a->positional()) rows.push_back({display(*a), a->help, a->default_value.value_or("")});
    append_section(out, "Arguments", rows, long_form, width);

    rows.clear();
    for (const Argument* a : command.arguments)
        if (!a->positional()) rows.push_back({"    " + display(*a), a->help, a->default_value.value_or("")});
    std::string_view help_text = "Print help";
    if (!command.long_about.empty())
        help_text = long_form ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')";
    rows.push_back({"-h, --help", help_text, {}});
    if (command.name.empty()) rows.push_back({"-V, --version", "Print version", {}});
    append_section(out, "Options", rows, long_form, width);
    return out;
}

std::optional<std::string_view> similar_option(const CommandInfo& command, std::string_view typed) {
    if (!typed.starts_with("--")) return std::nullopt;
    std::vector<std::string_view> flags;
    for (const Argument* a : command.arguments)
        if (!a->positional()) flags.push_back(a->flag);
    flags.push_back("--help");
    if (command.name.empty()) flags.push_back("--version");
    return most_similar(typed, flags, 2);
}

std::optional<std::string_view> similar_command(std::string_view typed) {
    std::vector<std::string_view> names;
    std::apply([&](const auto&... def) { (names.push_back(def.name), ...); }, COMMANDS);
    names.push_back(HELP_COMMAND);
    return most_similar(typed, names);
}

}  // namespace vesk::miner::cli
