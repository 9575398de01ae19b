// The help screens and usage errors are the program's interface, byte for byte: keep them exact.
#include "miner/cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "miner/option_values.hpp"
#include "platform/command_line.hpp"

namespace vesk::miner {

namespace {

// ---- the definition ------------------------------------------------------------------------

// How an argument is written and shown. Without a default it is required; an empty default
// makes it optional without showing one.
struct Argument {
    std::string_view flag;        // "--out-dir"; empty for the positional argument
    std::string_view value_name;  // "OUT_DIR"
    std::optional<std::string_view> default_value;
    std::string_view help;

    constexpr bool positional() const { return flag.empty(); }
    constexpr bool required() const { return !default_value; }
};

// One option of a command: its argument and the field of the command value it fills. The
// field's type decides how the value is read (`read_value`).
template <class Command>
struct OptionDef {
    Argument argument;
    std::variant<std::filesystem::path Command::*, std::string Command::*, std::uint64_t Command::*,
                 std::uint16_t Command::*, ChainCount Command::*>
        field;
};

template <class Command, std::size_t N>
struct CommandDef {
    std::string_view name;
    std::string_view about;
    std::string_view long_about;  // empty when the command has none
    std::array<OptionDef<Command>, N> options;
};

template <class Command, class Value>
constexpr OptionDef<Command> option(Value Command::*field, std::string_view flag, std::string_view value_name,
                                    std::optional<std::string_view> default_value, std::string_view help) {
    return {{flag, value_name, default_value, help}, field};
}

constexpr std::nullopt_t REQUIRED = std::nullopt;
constexpr std::string_view POSITIONAL = "";
constexpr std::string_view DEFAULT_THRESHOLD = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

constexpr CommandDef KEYGEN{
    "keygen", "Generate a miner identity and save it to a file", {},
    std::array{option(&Keygen::out, "--out", "OUT", "vesk-identity.json", "Where to write the identity")}};

constexpr CommandDef MINE{
    "mine", "Generate a Proof-of-Effort for an epoch", {},
    std::array{
        option(&Mine::identity, "--identity", "IDENTITY", "vesk-identity.json", "Identity file created by `keygen`"),
        option(&Mine::epoch, "--epoch", "EPOCH", REQUIRED, "Epoch number to mine"),
        option(&Mine::mem, "--mem", "MEM", "256MiB",
               "Dataset memory, e.g. 256MiB, 1GiB. Rounded down to a power-of-two label count. The Merkle tree "
               "roughly doubles peak memory"),
        option(&Mine::challenges, "--challenges", "CHALLENGES", "16", "Number of challenge openings in the proof"),
        option(&Mine::threshold, "--threshold", "THRESHOLD", DEFAULT_THRESHOLD,
               "Eligibility threshold as 64 hex chars (big-endian). The default matches the launch campaign: every "
               "valid proof is eligible. Pass 80 followed by 62 zeros for a ~50% lottery"),
        option(&Mine::out, "--out", "OUT", "vesk-proof.bin", "Where to write the proof")}};

constexpr CommandDef BATCH{
    "batch", "Mine several proofs in one go, each with a fresh identity",
    "Mine several proofs in one go, each with a fresh identity.\n"
    "\n"
    "Proofs are deterministic per identity, so N proofs need N identities. This creates them "
    "(`id-1.json`..`id-N.json`), mines each proof (`proof-1.bin`..), and writes every proof base64-encoded into "
    "one file (`proofs.b64`, blank-line separated) ready to paste into the dashboard.",
    std::array{
        option(&Batch::count, "--count", "COUNT", REQUIRED, "How many proofs to mine (1..=10 for the launch campaign)"),
        option(&Batch::epoch, "--epoch", "EPOCH", REQUIRED, "Epoch number to mine"),
        option(&Batch::mem, "--mem", "MEM", "256MiB", "Dataset memory per proof, e.g. 256MiB"),
        option(&Batch::challenges, "--challenges", "CHALLENGES", "16", "Number of challenge openings per proof"),
        option(&Batch::out_dir, "--out-dir", "OUT_DIR", ".",
               "Directory to write identities, proofs and the combined base64"),
        option(&Batch::interleave, "--interleave", "N", "1",
               "Mine N proofs side by side on the one thread (1..=16; with AVX-512 8 at most, as more are no faster): "
               "several times faster, but peak memory is N times one proof's (about 293 MiB each by default)")}};

constexpr CommandDef VERIFY{
    "verify", "Verify a proof file", {},
    std::array{option(&Verify::proof, POSITIONAL, "PROOF", REQUIRED, "Proof file created by `mine`"),
               option(&Verify::threshold, "--threshold", "THRESHOLD", DEFAULT_THRESHOLD,
                      "Eligibility threshold as 64 hex chars (big-endian)")}};

// The number of fields of an aggregate: every field of a command value has its option.
struct AnyField {
    template <class T>
    operator T() const;
};
template <class T, class... Fields>
consteval std::size_t field_count() {
    if constexpr (requires { T{Fields{}..., AnyField{}}; }) return field_count<T, Fields..., AnyField>();
    else return sizeof...(Fields);
}
static_assert(field_count<Keygen>() == KEYGEN.options.size());
static_assert(field_count<Mine>() == MINE.options.size());
static_assert(field_count<Batch>() == BATCH.options.size());
static_assert(field_count<Verify>() == VERIFY.options.size());

// The order of the help screen's command list.
constexpr auto COMMANDS = std::tie(KEYGEN, MINE, BATCH, VERIFY);

// Calls `f` with the definition of the command called `name`; false when there is none.
template <class F>
bool with_command(std::string_view name, F&& f) {
    return std::apply([&](const auto&... def) { return ((def.name == name && (f(def), true)) || ...); }, COMMANDS);
}

constexpr std::string_view DESCRIPTION = "VESK v2 reference miner (Corvi Participation)";
constexpr std::string_view HELP_COMMAND = "help";
constexpr std::string_view HELP_ABOUT = "Print this message or the help of the given subcommand(s)";
constexpr Argument HELP_ARGUMENT{POSITIONAL, "COMMAND", "", "Print help for the subcommand(s)"};

// ---- help screens and usage lines ----------------------------------------------------------

// A command as its help screen, usage line and argument scan see it; `name` is empty for the
// program itself.
struct CommandInfo {
    std::string_view name;
    std::string_view about;
    std::string_view long_about;
    std::vector<const Argument*> arguments;
};

template <class Command, std::size_t N>
CommandInfo info(const CommandDef<Command, N>& def) {
    CommandInfo out{def.name, def.about, def.long_about, {}};
    for (const auto& o : def.options) out.arguments.push_back(&o.argument);
    return out;
}

const CommandInfo& program_info() {
    static const CommandInfo program{{}, DESCRIPTION, {}, {}};
    return program;
}

const CommandInfo& help_info() {
    static const CommandInfo help{HELP_COMMAND, HELP_ABOUT, {}, {&HELP_ARGUMENT}};
    return help;
}

// "--epoch <EPOCH>"; "<PROOF>" for a required positional argument, "[COMMAND]" for an optional one.
std::string display(const Argument& a) {
    if (!a.positional()) return fmt::format("{} <{}>", a.flag, a.value_name);
    return a.required() ? fmt::format("<{}>", a.value_name) : fmt::format("[{}]", a.value_name);
}

// "vesk-miner mine [OPTIONS] --epoch <EPOCH>", "vesk-miner verify [OPTIONS] <PROOF>".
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

// The help screen: description, usage, then commands (program only), arguments and options.
// `-h` asks for the short form, `--help` for the long one, which differs only where the
// command has a long description.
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

// "--epcoh" given to a command: the option meant, of the command's own or the generated ones,
// compared by name without the dashes.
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

// ---- parsing -------------------------------------------------------------------------------

// "-" alone is a value (it names standard input or output by custom).
bool looks_like_option(std::string_view a) { return a.size() > 1 && a.front() == '-'; }

// An unknown "--name=value" is reported by its name.
std::string_view argument_name(std::string_view a) { return a.starts_with("--") ? a.substr(0, a.find('=')) : a; }

// The place in the definition of the option written `flag`, or of the positional argument
// when `flag` is empty.
std::optional<std::size_t> find_argument(const CommandInfo& command, std::string_view flag) {
    for (std::size_t k = 0; k < command.arguments.size(); ++k)
        if (command.arguments[k]->flag == flag) return k;
    return std::nullopt;
}

// "--", "-h", "--help" or one of the command's own options ("--name" or "--name=value"): an
// argument of its own, so an option it follows has been given no value.
bool is_recognized_flag(const CommandInfo& command, std::string_view a) {
    if (a == "--" || a == "-h" || a == "--help") return true;
    return a.starts_with("--") && find_argument(command, a.substr(0, a.find('=')));
}

// "--help=x", "-hx", "-Vx" and, before the command, "--version=x": a value glued to a flag that
// takes none.
std::optional<std::string> glued_to_builtin(std::string_view a, bool top_level) {
    for (std::string_view flag : {"--help", "--version"}) {
        if (flag == "--version" && !top_level) continue;
        if (a.starts_with(flag) && a.size() > flag.size() && a[flag.size()] == '=')
            return fmt::format("unexpected value '{}' for '{}' found; no more were expected", a.substr(flag.size() + 1),
                               flag);
    }
    if (a.size() > 2 && (a.starts_with("-h") || a.starts_with("-V")))
        return fmt::format("unexpected argument '{}' found", a);
    return std::nullopt;
}

// The value read from an argument's text into its field, or the usage error's message.
using ReadError = std::optional<std::string>;

std::string invalid(std::string_view raw, const Argument& a, std::string_view reason) {
    return fmt::format("invalid value '{}' for '{}': {}", raw, display(a), reason);
}

// File paths are kept byte for byte as given.
ReadError read_value(std::filesystem::path& field, const std::string& raw, const Argument&) {
    field = platform::path_from_argument(raw);
    return std::nullopt;
}

ReadError read_value(std::string& field, const std::string& raw, const Argument&) {
    if (!platform::is_utf8(raw)) return "invalid UTF-8 was detected";
    field = raw;
    return std::nullopt;
}

ReadError read_value(std::uint64_t& field, const std::string& raw, const Argument& a) {
    auto n = parse_u64(raw);
    if (!n) return invalid(raw, a, n.error());
    field = *n;
    return std::nullopt;
}

ReadError read_value(std::uint16_t& field, const std::string& raw, const Argument& a) {
    auto n = parse_i64(raw);
    if (!n) return invalid(raw, a, n.error());
    if (*n < 0 || *n > 65535) return invalid(raw, a, fmt::format("{} is not in 0..=65535", *n));
    field = static_cast<std::uint16_t>(*n);
    return std::nullopt;
}

ReadError read_value(ChainCount& field, const std::string& raw, const Argument& a) {
    auto n = parse_i64(raw);
    if (!n) return invalid(raw, a, n.error());
    if (*n < ChainCount::MIN || *n > ChainCount::MAX)
        return invalid(raw, a, fmt::format("{} is not in {}..={}", *n, ChainCount::MIN, ChainCount::MAX));
    field.value = static_cast<unsigned>(*n);
    return std::nullopt;
}

// The text given for each argument of a command, in definition order; empty where none was given.
using ArgumentTexts = std::vector<std::optional<std::string>>;

// Reads the arguments in order; the first that settles the run wins. Help, an unknown or
// repeated option and an option without its value settle it at once; the command's required
// arguments and its values are checked once all are read.
class Parser {
public:
    Parser(std::string program, HelpWidths widths) : program_(std::move(program)), widths_(widths) {}

    std::expected<Cli, CliExit> parse(std::span<const std::string> args) const {
        const CommandInfo& program = program_info();
        if (args.empty()) return std::unexpected(CliExit{2, true, help_screen(program_, program, false, widths_.err)});
        const std::string& a = args.front();
        if (a == "-h" || a == "--help") return std::unexpected(CliExit{0, false, help(program, false)});
        if (a == "-V" || a == "--version")
            return std::unexpected(CliExit{0, false, fmt::format("{} {}\n", PROGRAM_NAME, PROGRAM_VERSION)});
        if (auto glued = glued_to_builtin(a, true)) return std::unexpected(usage_error(program, *glued));
        // Nothing after "--" can name a command: the program itself takes no positional values.
        if (a == "--") {
            if (args.size() > 1) return std::unexpected(unexpected_argument(program, args[1]));
            return std::unexpected(
                usage_error(program, fmt::format("'{}' requires a subcommand but one was not provided", program_)));
        }
        if (looks_like_option(a)) return std::unexpected(unexpected_argument(program, argument_name(a)));

        const auto rest = args.subspan(1);
        if (a == HELP_COMMAND) return std::unexpected(help_command(rest));
        std::expected<Cli, CliExit> parsed;
        if (with_command(a, [&](const auto& def) { parsed = parse_command(def, rest); })) return parsed;
        return std::unexpected(unrecognized_command(a));
    }

private:
    // A help screen on standard output.
    std::string help(const CommandInfo& command, bool long_help) const {
        return help_screen(program_, command, long_help, widths_.out);
    }

    // `tip`, when given, is said between the message and the usage line.
    CliExit usage_error(const CommandInfo& command, std::string_view message, std::string_view tip = {}) const {
        const std::string tip_line = tip.empty() ? "" : fmt::format("  tip: {}\n\n", tip);
        return CliExit{2, true,
                       fmt::format("error: {}\n\n{}{}\n\nFor more information, try '--help'.\n", message, tip_line,
                                   usage(program_, command))};
    }

    CliExit unexpected_argument(const CommandInfo& command, std::string_view a) const {
        const auto meant = similar_option(command, a);
        return usage_error(command, fmt::format("unexpected argument '{}' found", a),
                           meant ? fmt::format("a similar argument exists: '{}'", *meant) : "");
    }

    CliExit unrecognized_command(std::string_view name) const {
        const auto meant = similar_command(name);
        return usage_error(program_info(), fmt::format("unrecognized subcommand '{}'", name),
                           meant ? fmt::format("a similar subcommand exists: '{}'", *meant) : "");
    }

    // The `help` command: the long screen of the named command, or of the program.
    CliExit help_command(std::span<const std::string> args) const {
        auto given = scan(help_info(), args);
        if (!given) return std::move(given.error());
        const std::optional<std::string>& name = given->front();
        if (!name) return CliExit{0, false, help(program_info(), true)};
        if (*name == HELP_COMMAND) return CliExit{0, false, help(help_info(), true)};
        std::string screen;
        if (with_command(*name, [&](const auto& def) { screen = help(info(def), true); }))
            return CliExit{0, false, std::move(screen)};
        return unrecognized_command(*name);
    }

    template <class Command, std::size_t N>
    std::expected<Cli, CliExit> parse_command(const CommandDef<Command, N>& def, std::span<const std::string> args) const {
        const CommandInfo command = info(def);
        auto given = scan(command, args);
        if (!given) return std::unexpected(std::move(given.error()));

        std::string missing;
        for (std::size_t k = 0; k < N; ++k)
            if (!(*given)[k] && def.options[k].argument.required()) missing += "\n  " + display(def.options[k].argument);
        if (!missing.empty())
            return std::unexpected(usage_error(command, "the following required arguments were not provided:" + missing));

        Command value{};
        for (std::size_t k = 0; k < N; ++k) {
            const OptionDef<Command>& o = def.options[k];
            const std::string raw((*given)[k] ? *(*given)[k] : *o.argument.default_value);
            ReadError error = std::visit([&](auto field) { return read_value(value.*field, raw, o.argument); }, o.field);
            if (error) return std::unexpected(usage_error(command, *error));
        }
        return Cli{std::move(value)};
    }

    // The arguments after the command's name, each option's value or the positional one set
    // at most once.
    std::expected<ArgumentTexts, CliExit> scan(const CommandInfo& command, std::span<const std::string> args) const {
        ArgumentTexts given(command.arguments.size());
        const std::optional<std::size_t> positional = find_argument(command, "");
        bool values_only = false;  // after "--"
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (!values_only) {
                if (a == "--") {
                    values_only = true;
                    continue;
                }
                if (a == "-h" || a == "--help")
                    return std::unexpected(CliExit{0, false, help(command, a == "--help")});
                if (auto glued = glued_to_builtin(a, false)) return std::unexpected(usage_error(command, *glued));
                if (a.starts_with("--")) {
                    const auto eq = a.find('=');
                    const auto k = find_argument(command, std::string_view(a).substr(0, eq));
                    if (!k) return std::unexpected(unexpected_argument(command, argument_name(a)));
                    const Argument& option = *command.arguments[*k];
                    std::string value;
                    if (eq != std::string::npos) {
                        value = a.substr(eq + 1);
                    } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                        value = args[++i];
                    } else if (i + 1 < args.size() && !is_recognized_flag(command, args[i + 1])) {
                        return std::unexpected(unexpected_argument(command, argument_name(args[i + 1])));
                    } else {
                        return std::unexpected(usage_error(
                            command, fmt::format("a value is required for '{}' but none was supplied", display(option))));
                    }
                    if (given[*k])
                        return std::unexpected(usage_error(
                            command, fmt::format("the argument '{}' cannot be used multiple times", display(option))));
                    given[*k] = std::move(value);
                    continue;
                }
                if (looks_like_option(a)) return std::unexpected(unexpected_argument(command, a));
            }
            if (!positional || given[*positional]) return std::unexpected(unexpected_argument(command, a));
            given[*positional] = a;
        }
        return given;
    }

    std::string program_;
    HelpWidths widths_;
};

}  // namespace

std::expected<Cli, CliExit> parse_cli(const std::vector<std::string>& args, HelpWidths widths) {
    std::string program = PROGRAM_NAME;
    if (!args.empty()) {
        std::string name = platform::display_path(platform::path_from_argument(args.front()).filename());
        if (!name.empty()) program = std::move(name);
    }
    return Parser(std::move(program), widths).parse(std::span(args).subspan(args.empty() ? 0 : 1));
}

}  // namespace vesk::miner
