// Parsing: the process arguments read against the command-line definition into one command
// value, or how the run ends (help, version, a usage error). The messages are the program's
// interface, byte for byte: keep them exact.
#include "miner/cli.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "miner/cli_definition.hpp"
#include "miner/cli_help.hpp"
#include "miner/option_values.hpp"
#include "platform/command_line.hpp"

namespace vesk::miner {

namespace cli {
namespace {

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
                    const auto k = find_argument(command, argument_name(a));
                    if (!k) return std::unexpected(unexpected_argument(command, argument_name(a)));
                    const Argument& option = *command.arguments[*k];
                    auto value = option_value(command, option, args, i);
                    if (!value) return std::unexpected(std::move(value.error()));
                    if (given[*k])
                        return std::unexpected(usage_error(
                            command, fmt::format("the argument '{}' cannot be used multiple times", display(option))));
                    given[*k] = std::move(*value);
                    continue;
                }
                if (looks_like_option(a)) return std::unexpected(unexpected_argument(command, a));
            }
            if (!positional || given[*positional]) return std::unexpected(unexpected_argument(command, a));
            given[*positional] = a;
        }
        return given;
    }

    // The value of `option`, written at args[i]: "--name=value", or "--name value" (`i` then
    // moves on to the value); else how the run ends, with the option found in the value's place.
    std::expected<std::string, CliExit> option_value(const CommandInfo& command, const Argument& option,
                                                     std::span<const std::string> args, std::size_t& i) const {
        const std::string& a = args[i];
        if (const auto eq = a.find('='); eq != std::string::npos) return a.substr(eq + 1);
        if (i + 1 < args.size() && !looks_like_option(args[i + 1])) return args[++i];
        if (i + 1 < args.size() && !is_recognized_flag(command, args[i + 1]))
            return std::unexpected(unexpected_argument(command, argument_name(args[i + 1])));
        return std::unexpected(
            usage_error(command, fmt::format("a value is required for '{}' but none was supplied", display(option))));
    }

    std::string program_;
    HelpWidths widths_;
};

}  // namespace
}  // namespace cli

std::expected<Cli, CliExit> parse_cli(const std::vector<std::string>& args, HelpWidths widths) {
    std::string program = PROGRAM_NAME;
    if (!args.empty()) {
        std::string name = platform::display_path(platform::path_from_argument(args.front()).filename());
        if (!name.empty()) program = std::move(name);
    }
    return cli::Parser(std::move(program), widths).parse(std::span(args).subspan(args.empty() ? 0 : 1));
}

}  // namespace vesk::miner
