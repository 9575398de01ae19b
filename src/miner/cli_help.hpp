// What the command line shows: help screens wrapped to a width, usage lines, and the option or
// command a mistyped name was probably meant to be. Help screens and usage errors are the
// program's interface, byte for byte: keep them exact.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "miner/cli_definition.hpp"

namespace vesk::miner::cli {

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

// The program itself, before a command is named.
const CommandInfo& program_info();
// The `help` command.
const CommandInfo& help_info();

// "--epoch <EPOCH>"; "<PROOF>" for a required positional argument, "[COMMAND]" for an optional one.
std::string display(const Argument& a);

// "vesk-miner mine [OPTIONS] --epoch <EPOCH>", "vesk-miner verify [OPTIONS] <PROOF>".
std::string usage(std::string_view program, const CommandInfo& command);

// The help screen: description, usage, then commands (program only), arguments and options.
// `-h` asks for the short form, `--help` for the long one, which differs only where the
// command has a long description.
// Lines are wrapped at spaces to `width` columns; a word longer than a line is kept whole.
std::string help_screen(std::string_view program, const CommandInfo& command, bool long_help, std::size_t width);

// "--epcoh" given to a command: the option meant, of the command's own or the generated ones,
// compared by name without the dashes.
std::optional<std::string_view> similar_option(const CommandInfo& command, std::string_view typed);

// "mnie": the command meant, "help" among them.
std::optional<std::string_view> similar_command(std::string_view typed);

}  // namespace vesk::miner::cli
