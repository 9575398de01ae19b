// The command line of vesk-miner parsed into one `Cli` command value; the commands and their
// options are defined in cli_definition.hpp, the help screens made in cli_help.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "miner/commands/commands.hpp"
#include "miner/version.hpp"

namespace vesk::miner {

inline constexpr const char* PROGRAM_NAME = "vesk-miner";

// After the help of a run without arguments in a console of its own (started from the file
// manager), before the program waits for Enter.
inline constexpr const char* OWN_CONSOLE_NOTE =
    "\nvesk-miner is a command-line program: open a terminal in this folder and run it from there "
    "(see README.txt). Press Enter to close this window.\n";

// How a run ends when parsing alone settles it: help or version (status 0, standard output),
// or a usage error or the help asked for by an empty command line (status 2, standard error).
struct CliExit {
    int status = 0;
    bool to_stderr = false;
    std::string text;
};

// The width help screens are wrapped to where they do not go to a terminal (a file, a pipe): a
// file read in an editor or a pager wide enough for it reads as well as on a terminal.
inline constexpr std::size_t HELP_WIDTH = 100;

// The columns a help screen may fill on standard output and on standard error (where the help of
// an empty command line goes): the terminal's width where the stream is one, else HELP_WIDTH.
struct HelpWidths {
    std::size_t out = HELP_WIDTH;
    std::size_t err = HELP_WIDTH;
};

// Parses the process arguments, `args[0]` being the program's own path (its file name is the
// program name in usage lines). File paths are kept byte for byte as given. Takes any list of
// strings; prints nothing and never exits: how the run ends is in the result. Help screens are
// wrapped at spaces to `widths`; a word longer than a line is kept whole.
std::expected<Cli, CliExit> parse_cli(const std::vector<std::string>& args, HelpWidths widths = {});

}  // namespace vesk::miner
