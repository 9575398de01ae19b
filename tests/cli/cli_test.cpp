// The command line of the real binary: streams, exit statuses, help and version screens, usage
// errors; and the conversion of parsed arguments into command values.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "miner/cli.hpp"
#include "miner/report.hpp"
#include "support/process.hpp"

namespace vesk::miner {
namespace {

using test::run_miner;
using test::TempDir;

// Joins arguments for failure messages only, without quoting, so {"a b"} and {"a", "b"} read the
// same there.
std::string join(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        // The separator goes in only once `out` holds text, so {"mine", "-h"} gives "mine -h" with
        // no space at either end. An empty first argument leaves no trace.
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

// Builds the complete text expected on standard error, which the tests compare as a whole. An
// empty `tip` drops the tip line together with the blank line after it, so a case without a tip
// also asserts that none is printed.
std::string usage_error(const std::string& message, const std::string& usage, const std::string& tip = "") {
    return "error: " + message + "\n\n" + (tip.empty() ? "" : "  tip: " + tip + "\n\n") + "Usage: " + usage +
           "\n\nFor more information, try '--help'.\n";
}

// A help screen as parse_cli renders it for standard output `width` columns wide; by default so
// wide that no line is wrapped.
std::string screen(const std::vector<std::string>& args, std::size_t width = 100000) {
    // The parser expects the program's own name in front, as in argv, so it is put before the
    // arguments under test.
    std::vector<std::string> line{test::MINER_NAME};
    line.insert(line.end(), args.begin(), args.end());
    // Both widths get the same value, so the text does not depend on which of the two the parser
    // uses for a given screen.
    auto r = parse_cli(line, {width, width});
    // A help or version request comes back as the error side of the result, with its text. A value
    // here means that the arguments were parsed as a command to run. The check cannot be an
    // ASSERT, which needs a function returning void.
    EXPECT_FALSE(r.has_value()) << join(args);
    // error() may be read only when there is no value, so an unexpected success yields an empty
    // screen and the test goes on to report its own mismatches.
    return r ? "" : r.error().text;
}

// Usage lines name the program by its file name ("vesk-miner.exe" on Windows).
const std::string TOP_USAGE = test::MINER_NAME + " <COMMAND>";
// A usage line spells out the required options and arguments and folds the rest into [OPTIONS].
// These strings are compared exactly, so making an option required or optional changes them too.
const std::string MINE_USAGE = test::MINER_NAME + " mine [OPTIONS] --epoch <EPOCH>";
const std::string BATCH_USAGE = test::MINER_NAME + " batch [OPTIONS] --count <COUNT> --epoch <EPOCH>";
const std::string VERIFY_USAGE = test::MINER_NAME + " verify [OPTIONS] <PROOF>";
const std::string KEYGEN_USAGE = test::MINER_NAME + " keygen [OPTIONS]";

// Asserts that `needles` appear in `text` in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& needles) {
    // Search position, moved past each match. Matches therefore cannot overlap, and a needle
    // listed twice must occur twice.
    std::size_t at = 0;
    for (const auto& n : needles) {
        const auto found = text.find(n, at);
        // This has to be fatal: adding a length to npos wraps round, so after a missing six-letter
        // needle the search would resume at position 5. ASSERT leaves only this helper; the
        // calling test carries on.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << n << "\n" << text;
        at = found + n.size();
    }
}

// ---- help and version ----------------------------------------------------------------------

TEST(CliHelp, HelpAndVersionGoToStandardOutputWithStatusZero) {
    // In the last case "x" is no valid epoch, yet help is still shown: a bad number does not stop
    // the parser from reaching a later -h.
    const std::vector<std::vector<std::string>> cases = {
        {"-h"}, {"--help"}, {"help"}, {"-V"}, {"--version"}, {"keygen", "-h"}, {"mine", "--help"},
        {"batch", "-h"}, {"batch", "--help"}, {"verify", "-h"}, {"help", "mine"}, {"help", "help"},
        // Help wins over a missing required argument, and over whatever follows it.
        {"mine", "-h"}, {"batch", "--epoch", "1", "--help"}, {"mine", "-h", "--bogus"}, {"mine", "--epoch", "x", "-h"},
    };
    for (const auto& args : cases) {
        auto r = run_miner(args);
        EXPECT_EQ(r.status, 0) << join(args);
        EXPECT_FALSE(r.out.empty()) << join(args);
        // Standard error must stay empty, so that a help screen piped elsewhere arrives complete
        // and without noise.
        EXPECT_EQ(r.err, "") << join(args);
    }
}

// The name is written out here instead of taken from MINER_NAME, because the version line is the
// same whatever the executable file is called.
TEST(CliHelp, VersionIsNameAndVersion) {
    EXPECT_EQ(run_miner({"--version"}).out, "vesk-miner 2.0.0-draft.1\n");
    EXPECT_EQ(run_miner({"-V"}).out, "vesk-miner 2.0.0-draft.1\n");
}

TEST(CliHelp, TopLevelScreenListsTheCommandsInOrder) {
    const std::string help = screen({"--help"});
    // An option's name and its description are separate needles, since the padding between them is
    // not what this test fixes. Needles that end in a newline also check that nothing follows on
    // that line.
    expect_in_order(help, {
                              "VESK v2 reference miner (Corvi Participation)\n",
                              "Usage: " + TOP_USAGE + "\n",
                              "Commands:\n",
                              "  keygen  Generate a miner identity and save it to a file\n",
                              "  mine    Generate a Proof-of-Effort for an epoch\n",
                              "  batch   Mine several proofs in one go, each with a fresh identity\n",
                              "  verify  Verify a proof file\n",
                              "  help    Print this message or the help of the given subcommand(s)\n",
                              "Options:\n",
                              "-h, --help",
                              "Print help\n",
                              "-V, --version",
                              "Print version\n",
                          });
    // At the top level -h, --help and `help` give one identical screen; unlike for `batch`, there
    // is no shorter form.
    EXPECT_EQ(screen({"-h"}), help);
    EXPECT_EQ(screen({"help"}), help);
}

TEST(CliHelp, HelpCommandShowsTheCommandsLongScreen) {
    for (const std::string command : {"keygen", "mine", "batch", "verify"}) {
        const std::string via_help = run_miner({"help", command}).out;
        // `batch` makes this comparison count: its -h and --help screens differ, and `help batch`
        // has to match the long one.
        EXPECT_EQ(via_help, run_miner({command, "--help"}).out) << command;
        EXPECT_NE(via_help.find("Usage: " + test::MINER_NAME + " " + command), std::string::npos) << command;
    }
    // Together with the loop above, this shows that the short and long screens of `verify` are the
    // same text.
    EXPECT_EQ(run_miner({"help", "verify"}).out, run_miner({"verify", "-h"}).out);
    // `help` has a screen of its own.
    EXPECT_EQ(run_miner({"help", "help"}).out, run_miner({"help", "-h"}).out);
    EXPECT_NE(run_miner({"help", "help"}).out.find("Usage: " + test::MINER_NAME + " help [COMMAND]\n"),
              std::string::npos);
}

TEST(CliHelp, CommandScreensListOptionsWithValueNamesHelpAndDefaults) {
    // The screen is rendered unwrapped, so each description can be matched together with its
    // default as one unbroken string.
    expect_in_order(screen({"keygen", "-h"}),
                    {"Generate a miner identity and save it to a file\n", "Usage: " + KEYGEN_USAGE + "\n",
                     "Options:\n", "--out <OUT>", "Where to write the identity [default: vesk-identity.json]\n",
                     "-h, --help", "Print help\n"});
    // The default threshold is 64 letters f, the largest value that 64 hex digits can write.
    const std::string ff(64, 'f');
    const std::string mine = screen({"mine", "-h"});
    expect_in_order(mine, {
                              "Generate a Proof-of-Effort for an epoch\n",
                              "Usage: " + MINE_USAGE + "\n",
                              "--identity <IDENTITY>",
                              "Identity file created by `keygen` [default: vesk-identity.json]\n",
                              "--epoch <EPOCH>",
                              "Epoch number to mine\n",
                              "--mem <MEM>",
                              "Dataset memory, e.g. 256MiB, 1GiB. Rounded down to a power-of-two label count. "
                              "The Merkle tree roughly doubles peak memory [default: 256MiB]\n",
                              "--challenges <CHALLENGES>",
                              "Number of challenge openings in the proof [default: 16]\n",
                              "--threshold <THRESHOLD>",
                              "Eligibility threshold as 64 hex chars (big-endian). The default matches the launch "
                              "campaign: every valid proof is eligible. Pass 80 followed by 62 zeros for a ~50% "
                              "lottery [default: " + ff + "]\n",
                              "--out <OUT>",
                              "Where to write the proof [default: vesk-proof.bin]\n",
                              "-h, --help",
                          });
    // --version belongs to the top level alone. A command's screen must not offer it, in keeping
    // with `mine --version` being refused as an unexpected argument.
    EXPECT_EQ(mine.find("--version"), std::string::npos);
    EXPECT_EQ(mine.find("Commands:"), std::string::npos);
    expect_in_order(screen({"verify", "--help"}),
                    {"Verify a proof file\n", "Usage: " + VERIFY_USAGE + "\n", "Arguments:\n", "<PROOF>",
                     "Proof file created by `mine`\n", "Options:\n", "--threshold <THRESHOLD>",
                     "Eligibility threshold as 64 hex chars (big-endian) [default: " + ff + "]\n"});
}

TEST(CliHelp, BatchHasAShortAndALongScreen) {
    const std::string summary = "Mine several proofs in one go, each with a fresh identity";
    const std::string second =
        "Proofs are deterministic per identity, so N proofs need N identities. This creates them "
        "(`id-1.json`..`id-N.json`), mines each proof (`proof-1.bin`..), and writes every proof base64-encoded "
        "into one file (`proofs.b64`, blank-line separated) ready to paste into the dashboard.";

    const std::string short_screen = screen({"batch", "-h"});
    // The short screen prints the summary without a full stop, while the long one adds the stop
    // and a second paragraph. That is why `summary` is stored without it.
    EXPECT_TRUE(short_screen.starts_with(summary + "\n\n")) << short_screen;
    EXPECT_EQ(short_screen.find("Proofs are deterministic"), std::string::npos);
    EXPECT_NE(short_screen.find("Print help (see more with '--help')"), std::string::npos);
    // Defaults are needles of their own here, so the check does not depend on how a default is
    // attached to the description before it.
    expect_in_order(short_screen, {"Usage: " + BATCH_USAGE + "\n", "--count <COUNT>",
                                   "How many proofs to mine (1..=10 for the launch campaign)", "--epoch <EPOCH>",
                                   "--mem <MEM>", "Dataset memory per proof, e.g. 256MiB", "[default: 256MiB]",
                                   "--challenges <CHALLENGES>", "Number of challenge openings per proof",
                                   "[default: 16]", "--out-dir <OUT_DIR>",
                                   "Directory to write identities, proofs and the combined base64", "[default: .]",
                                   "--interleave <N>",
                                   "Mine N proofs side by side on the one thread (1..=16; with AVX-512 8 at most, as more "
                                   "are no faster): faster, but peak memory is N times one proof's "
                                   "(about 263 MiB each by default)",
                                   "[default: 1]"});

    const std::string long_screen = screen({"batch", "--help"});
    EXPECT_TRUE(long_screen.starts_with(summary + ".\n\n" + second + "\n\n")) << long_screen;
    // Each screen's help entry points to the other form, so the two hints must not appear on the
    // same screen.
    EXPECT_NE(long_screen.find("Print help (see a summary with '-h')"), std::string::npos);
    EXPECT_EQ(long_screen.find("see more with"), std::string::npos);
    // The long screen puts each description on its own line, indented by ten spaces, and sets the
    // default apart as a paragraph. The --mem entry fixes that layout exactly; for the others only
    // the order is checked.
    expect_in_order(long_screen, {"--count <COUNT>", "--epoch <EPOCH>",
                                  "--mem <MEM>\n          Dataset memory per proof, e.g. 256MiB\n\n"
                                  "          [default: 256MiB]\n\n",
                                  "--challenges <CHALLENGES>", "--out-dir <OUT_DIR>", "[default: .]"});
}

TEST(CliHelp, NoArgumentsShowsTheTopLevelHelpOnStandardErrorWithStatusTwo) {
    auto r = run_miner({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The text equals what -h prints, so only the stream and the status tell a missing command
    // from a request for help.
    EXPECT_EQ(r.err, run_miner({"-h"}).out);
}

// ---- help screens wrapped ------------------------------------------------------------------

const std::vector<std::vector<std::string>> EVERY_SCREEN = {
    {"-h"}, {"help"}, {"help", "help"}, {"keygen", "-h"}, {"mine", "-h"}, {"batch", "-h"}, {"batch", "--help"},
    {"verify", "--help"},
};

// Splits text that ends in a newline. The final newline adds no empty entry: "a\n\nb\n" gives "a",
// "" and "b". An empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // The newline itself is left out, so size() is the printed width of the line in bytes and
        // empty() marks a blank line.
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Splits at spaces and newlines, with a run of them counting as one break. Two screens that differ
// only in wrapping and indentation therefore give equal lists.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word inside the loop, so nothing has to be flushed afterwards.
    for (char c : text + " ") {
        if (c != ' ' && c != '\n') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// An option's or argument's name standing alone on its line ("  -h, --help", "      --out <OUT>").
bool entry_name_alone(const std::string& line) {
    // A name counts as alone when no double space follows it, since a double space marks the start
    // of the description column. "      --out <OUT>" passes with start at 6; "  -h, --help
    // Print help" does not. A blank line has no start and is rejected.
    const std::size_t start = line.find_first_not_of(' ');
    return start != std::string::npos && std::string("-<[").find(line[start]) != std::string::npos &&
           line.find("  ", start) == std::string::npos;
}

// Only line breaks and indentation change: the same words in the same order, the same empty lines
// between the parts, and no line wider than the width but a word, a usage line or an entry's name
// that stands alone. No line ends in a space.
TEST(CliHelpWrapping, OnlyLineBreaksAndIndentationChangeAtAnyWidth) {
    for (const auto& args : EVERY_SCREEN) {
        const std::string wide = screen(args);
        // Width 1 leaves no room for two words on a line, 79 and 80 sit on either side of a common
        // terminal width, and 300 is meant to need no wrapping.
        for (std::size_t width : {1, 20, 40, 60, 79, 80, 100, 300}) {
            // Adds the command line and the width to every failure in this block, which would
            // otherwise not show the pass of the loops it came from.
            SCOPED_TRACE(join(args) + " at " + std::to_string(width));
            const std::string narrow = screen(args, width);
            EXPECT_EQ(words_of(narrow), words_of(wide));
            // The word lists ignore blank lines, so these are counted apart; a lost or doubled
            // paragraph break would show only here. Each comparison adds 0 or 1.
            std::size_t empty_wide = 0, empty_narrow = 0;
            for (const std::string& line : lines_of(wide)) empty_wide += line.empty();
            for (const std::string& line : lines_of(narrow)) {
                empty_narrow += line.empty();
                // Usage lines are never wrapped, and an entry's name is kept in one piece, so both
                // may exceed the width. Any other line that is too wide must be a single word that
                // could not be broken.
                if (line.size() > width && !line.starts_with("Usage: ") && !entry_name_alone(line)) {
                    EXPECT_EQ(words_of(line).size(), 1u) << "[" << line << "]";
                }
                EXPECT_FALSE(line.ends_with(" ")) << "[" << line << "]";
            }
            EXPECT_EQ(empty_narrow, empty_wide);
            if (width >= 300) {  // wider than the widest line
                // With nothing to wrap, the result must be identical byte for byte, padding
                // included, not merely equal in words.
                EXPECT_EQ(narrow, wide);
            }
        }
    }
}

// On 80 columns: descriptions go on under their own column, a default is kept whole where a line
// holds it, and an entry with a word wider than its column has its help below it.
TEST(CliHelpWrapping, MineOnEightyColumns) {
    // These 64 digits and the closing bracket make a word of 65 characters. Descriptions start
    // after column 33, which leaves 47 of the 80, so the threshold entry moves below its name.
    // There, indented by ten, the word ends at column 75.
    const std::string ff(64, 'f');
    // A default stays whole if it fits on a line. "[default: 256MiB]" ends its line at 45 of 47
    // columns, and the identity default moves down as a unit. The threshold default would need 10
    // + 75 columns, so it alone is split after "[default:".
    EXPECT_EQ(screen({"mine", "-h"}, 80),
              "Generate a Proof-of-Effort for an epoch\n"
              "\n"
              "Usage: " + MINE_USAGE + "\n"
              "\n"
              "Options:\n"
              "      --identity <IDENTITY>      Identity file created by `keygen`\n"
              "                                 [default: vesk-identity.json]\n"
              "      --epoch <EPOCH>            Epoch number to mine\n"
              "      --mem <MEM>                Dataset memory, e.g. 256MiB, 1GiB. Rounded down\n"
              "                                 to a power-of-two label count. The Merkle tree\n"
              "                                 roughly doubles peak memory [default: 256MiB]\n"
              "      --challenges <CHALLENGES>  Number of challenge openings in the proof\n"
              "                                 [default: 16]\n"
              "      --threshold <THRESHOLD>\n"
              "          Eligibility threshold as 64 hex chars (big-endian). The default\n"
              "          matches the launch campaign: every valid proof is eligible. Pass 80\n"
              "          followed by 62 zeros for a ~50% lottery [default:\n"
              "          " + ff + "]\n"
              "      --out <OUT>                Where to write the proof\n"
              "                                 [default: vesk-proof.bin]\n"
              "  -h, --help                     Print help\n");
    // The long screen's paragraphs wrap from the first column.
    expect_in_order(screen({"batch", "--help"}, 80),
                    {"Mine several proofs in one go, each with a fresh identity.\n\nProofs are deterministic per "
                     "identity, so N proofs need N identities. This\ncreates them (`id-1.json`..`id-N.json`), mines "
                     "each proof (`proof-1.bin`..), and\nwrites every proof base64-encoded into one file",
                     "  -h, --help\n          Print help (see a summary with '-h')\n"});
}

// Not on a terminal (here: pipes), the screens are wrapped at the fixed width.
TEST(CliHelpWrapping, AFileOrPipeGetsTheFixedWidth) {
    // Ties the real binary to the in-process rendering, so what the other wrapping tests establish
    // through screen() holds for the program's output as well.
    for (const auto& args : EVERY_SCREEN) EXPECT_EQ(run_miner(args).out, screen(args, HELP_WIDTH)) << join(args);
    EXPECT_EQ(run_miner({}).err, screen({"-h"}, HELP_WIDTH));
    // Guards the checks above: if HELP_WIDTH were wide enough to wrap nothing, they would pass
    // without showing that the binary wraps at all.
    EXPECT_NE(screen({"mine", "-h"}, HELP_WIDTH), screen({"mine", "-h"}));
}

// ---- usage errors --------------------------------------------------------------------------

struct UsageCase {
    // The arguments after the program name; run_miner starts the binary itself.
    std::vector<std::string> args;
    // The text after "error: ", without that prefix, which usage_error adds.
    std::string message;
    std::string usage;
    // Empty means that no tip may appear. It does not mean that the tip goes unchecked.
    std::string tip = "";
};

// Runs each command line in the real binary and compares status and both streams exactly, so extra
// output fails as surely as missing output.
void expect_usage_errors(const std::vector<UsageCase>& cases) {
    // One directory serves all the cases and is inspected once at the end. A stray file is
    // therefore caught, but the failure does not name the case that wrote it.
    TempDir dir;
    for (const auto& c : cases) {
        // The default output names are relative, so running inside the empty directory makes an
        // identity or proof written by mistake show up there.
        auto r = run_miner(c.args, dir.path());
        EXPECT_EQ(r.status, 2) << join(c.args);
        EXPECT_EQ(r.out, "") << join(c.args);
        EXPECT_EQ(r.err, usage_error(c.message, c.usage, c.tip)) << join(c.args);
    }
    // A refused command line reads and writes nothing.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// An unknown option or command close to one that exists is answered with the one meant: the
// nearest by Jaro similarity of the names, when above 0.7; none when nothing is that close.
TEST(CliUsageErrors, ATipNamesTheOptionMeant) {
    const auto option = [](const std::string& flag) { return "a similar argument exists: '" + flag + "'"; };
    // The message quotes the option's name alone: "--epcoh=2" is reported as '--epcoh', without
    // its value.
    const auto unexpected = [](const std::string& a) { return "unexpected argument '" + a + "' found"; };
    // Worked scores, dashes left off: "ch" against "challenges" is (2/2 + 2/10 + 1) / 3 = 0.73.
    // "och" scores 0 against "epoch", where each letter lies two places off and the match window
    // is one; its best is "challenges" with (2/3 + 2/10 + 1) / 3 = 0.62. "peo" against "epoch" has
    // two letters swapped, which count as one: (3/3 + 3/5 + 2/3) / 3 = 0.76.
    expect_usage_errors({
        {{"mine", "--epcoh", "1"}, unexpected("--epcoh"), MINE_USAGE, option("--epoch")},
        {{"mine", "--epoch", "1", "--epcoh=2"}, unexpected("--epcoh"), MINE_USAGE, option("--epoch")},
        {{"batch", "--count", "2", "--epoch", "1", "--out-dri", "x"}, unexpected("--out-dri"), BATCH_USAGE,
         option("--out-dir")},
        {{"batch", "--out", "x"}, unexpected("--out"), BATCH_USAGE, option("--out-dir")},
        {{"verify", "--treshold", "00", "p"}, unexpected("--treshold"), VERIFY_USAGE, option("--threshold")},
        {{"keygen", "--hepl"}, unexpected("--hepl"), KEYGEN_USAGE, option("--help")},
        {{"--verison"}, unexpected("--verison"), TOP_USAGE, option("--version")},
        // Just above and just below the threshold (0.73 and 0.62).
        {{"mine", "--ch", "1"}, unexpected("--ch"), MINE_USAGE, option("--challenges")},
        {{"mine", "--och", "1"}, unexpected("--och"), MINE_USAGE},
        // Letters out of order count half a difference each (0.76; 0.64 were they counted whole).
        {{"mine", "--peo", "1"}, unexpected("--peo"), MINE_USAGE, option("--epoch")},
        {{"mine", "--zzz", "1"}, unexpected("--zzz"), MINE_USAGE},
        // Only the command's own options are offered.
        {{"keygen", "--identity", "x"}, unexpected("--identity"), KEYGEN_USAGE},
        {{"mine", "--versoin"}, unexpected("--versoin"), MINE_USAGE},
        // A value is not an option mistyped.
        {{"mine", "--epoch", "1", "epoch"}, unexpected("epoch"), MINE_USAGE},
        {{"mien"}, "unrecognized subcommand 'mien'", TOP_USAGE, "a similar subcommand exists: 'mine'"},
        {{"help", "verfiy"}, "unrecognized subcommand 'verfiy'", TOP_USAGE, "a similar subcommand exists: 'verify'"},
        {{"hepl"}, "unrecognized subcommand 'hepl'", TOP_USAGE, "a similar subcommand exists: 'help'"},
    });
}

TEST(CliUsageErrors, UnknownCommandsAndArguments) {
    // No case here sets a tip, so each also asserts that none is offered. "--epoch" before a
    // command gets none although `mine` has that option. Once a command is chosen, a further word
    // such as "keygen" is just a surplus argument.
    expect_usage_errors({
        {{"frobnicate"}, "unrecognized subcommand 'frobnicate'", TOP_USAGE},
        {{"help", "frobnicate"}, "unrecognized subcommand 'frobnicate'", TOP_USAGE},
        {{"--epoch", "5"}, "unexpected argument '--epoch' found", TOP_USAGE},
        {{"--bogus", "mine", "--epoch", "1"}, "unexpected argument '--bogus' found", TOP_USAGE},
        {{"--"}, "'" + test::MINER_NAME + "' requires a subcommand but one was not provided", TOP_USAGE},
        {{"mine", "--version", "--epoch", "1"}, "unexpected argument '--version' found", MINE_USAGE},
        {{"mine", "--epoch", "1", "-V"}, "unexpected argument '-V' found", MINE_USAGE},
        {{"mine", "--version"}, "unexpected argument '--version' found", MINE_USAGE},
        {{"mine", "--epoch", "1", "--bogus=3"}, "unexpected argument '--bogus' found", MINE_USAGE},
        {{"mine", "--epoch", "1", "extra"}, "unexpected argument 'extra' found", MINE_USAGE},
        {{"mine", "--epoch", "1", "keygen"}, "unexpected argument 'keygen' found", MINE_USAGE},
        {{"mine", "--epoch", "1", "--", "x"}, "unexpected argument 'x' found", MINE_USAGE},
        {{"verify", "a.bin", "b.bin"}, "unexpected argument 'b.bin' found", VERIFY_USAGE},
        {{"keygen", "--identity", "x"}, "unexpected argument '--identity' found", KEYGEN_USAGE},
        {{"verify", "a.bin", "--", "b.bin"}, "unexpected argument 'b.bin' found", VERIFY_USAGE},
        // A path beginning with '-' needs "--" before it.
        {{"verify", "-p.bin"}, "unexpected argument '-p.bin' found", VERIFY_USAGE},
        // Arguments are read in order: the first one that settles the run wins.
        {{"mine", "--bogus", "-h"}, "unexpected argument '--bogus' found", MINE_USAGE},
        {{"frobnicate", "--help"}, "unrecognized subcommand 'frobnicate'", TOP_USAGE},
        {{"help", "-V"}, "unexpected argument '-V' found", test::MINER_NAME + " help [COMMAND]"},
    });
}

// -h, --help, -V and --version take no value: one glued to them is refused, not ignored.
TEST(CliUsageErrors, ValuesGluedToBuiltInFlags) {
    // `value` may be empty: "--help=" is refused with '' in the message, so a bare equals sign
    // already counts as a value.
    const auto no_value = [](const std::string& value, const std::string& flag) {
        return "unexpected value '" + value + "' for '" + flag + "' found; no more were expected";
    };
    // The short flags take another path: "-hx" is not split into -h and a value but reported whole
    // as an unknown argument. In the batch case the glued value is reported although --epoch is
    // missing too, because required arguments are checked later.
    expect_usage_errors({
        {{"--help=x"}, no_value("x", "--help"), TOP_USAGE},
        {{"--help="}, no_value("", "--help"), TOP_USAGE},
        {{"--version=x"}, no_value("x", "--version"), TOP_USAGE},
        {{"-hx"}, "unexpected argument '-hx' found", TOP_USAGE},
        {{"-Vx"}, "unexpected argument '-Vx' found", TOP_USAGE},
        {{"mine", "-hx"}, "unexpected argument '-hx' found", MINE_USAGE},
        {{"mine", "--help=x"}, no_value("x", "--help"), MINE_USAGE},
        {{"batch", "--count", "1", "--help="}, no_value("", "--help"), BATCH_USAGE},
    });
}

TEST(CliUsageErrors, MissingArgumentsAndValues) {
    // All missing arguments are reported in one message, one per line and in the order of the
    // usage line. An option followed by something that looks like an option lacks its value:
    // `--mem --epoch 1` does not take "--epoch" as the memory size, and "-h" after --threshold
    // does not bring up help.
    expect_usage_errors({
        {{"mine"}, "the following required arguments were not provided:\n  --epoch <EPOCH>", MINE_USAGE},
        {{"mine", "--mem", "1GiB"}, "the following required arguments were not provided:\n  --epoch <EPOCH>",
         MINE_USAGE},
        {{"batch"},
         "the following required arguments were not provided:\n  --count <COUNT>\n  --epoch <EPOCH>",
         BATCH_USAGE},
        {{"batch", "--epoch", "1"}, "the following required arguments were not provided:\n  --count <COUNT>",
         BATCH_USAGE},
        {{"verify"}, "the following required arguments were not provided:\n  <PROOF>", VERIFY_USAGE},
        {{"mine", "--epoch"}, "a value is required for '--epoch <EPOCH>' but none was supplied", MINE_USAGE},
        // "--" ends the options; it is no option's value.
        {{"mine", "--epoch", "--"}, "a value is required for '--epoch <EPOCH>' but none was supplied", MINE_USAGE},
        {{"keygen", "--out"}, "a value is required for '--out <OUT>' but none was supplied", KEYGEN_USAGE},
        {{"mine", "--mem", "--epoch", "1"}, "a value is required for '--mem <MEM>' but none was supplied",
         MINE_USAGE},
        {{"verify", "p", "--threshold", "-h"},
         "a value is required for '--threshold <THRESHOLD>' but none was supplied", VERIFY_USAGE},
    });
}

TEST(CliUsageErrors, OptionGivenTwice) {
    // Repeating an option is refused even with the same value, and the two spellings count as one
    // option: `--mem 1KiB` followed by `--mem=1KiB` is a repeat.
    expect_usage_errors({
        {{"mine", "--epoch", "1", "--epoch", "2"}, "the argument '--epoch <EPOCH>' cannot be used multiple times",
         MINE_USAGE},
        {{"mine", "--epoch=1", "--mem", "1KiB", "--mem=1KiB"},
         "the argument '--mem <MEM>' cannot be used multiple times", MINE_USAGE},
        {{"keygen", "--out", "a", "--out", "a"}, "the argument '--out <OUT>' cannot be used multiple times",
         KEYGEN_USAGE},
        {{"verify", "p", "--threshold", "00", "--threshold", "00"},
         "the argument '--threshold <THRESHOLD>' cannot be used multiple times", VERIFY_USAGE},
    });
}

TEST(CliUsageErrors, IntegerValues) {
    // This is 2^64, one more than the largest unsigned 64-bit number and so the smallest value
    // that --epoch must refuse as too large.
    const std::string big = "18446744073709551616";
    // Options with a range fail in two stages. 70000 can be read as a number and then misses
    // 0..=65535, while 2^64 cannot be read at all and gets the "too large" message. Likewise -1
    // misses the range but -99999999999999999999 is "too small". --epoch takes no sign, so its -1
    // is an invalid digit. For --interleave, 0 and 17 lie just outside 1..=16.
    expect_usage_errors({
        {{"mine", "--epoch", big}, "invalid value '" + big + "' for '--epoch <EPOCH>': number too large to fit in target type",
         MINE_USAGE},
        {{"mine", "--epoch", "abc"}, "invalid value 'abc' for '--epoch <EPOCH>': invalid digit found in string",
         MINE_USAGE},
        {{"mine", "--epoch=-1"}, "invalid value '-1' for '--epoch <EPOCH>': invalid digit found in string",
         MINE_USAGE},
        {{"mine", "--epoch="}, "invalid value '' for '--epoch <EPOCH>': cannot parse integer from empty string",
         MINE_USAGE},
        {{"mine", "--epoch", "1.5"}, "invalid value '1.5' for '--epoch <EPOCH>': invalid digit found in string",
         MINE_USAGE},
        // A value beginning with '-' in an argument of its own is taken for an option.
        {{"mine", "--epoch", "-1"}, "unexpected argument '-1' found", MINE_USAGE},
        {{"mine", "--epoch", "7", "--challenges", "-1"}, "unexpected argument '-1' found", MINE_USAGE},
        {{"mine", "--epoch", "7", "--challenges", "65536"},
         "invalid value '65536' for '--challenges <CHALLENGES>': 65536 is not in 0..=65535", MINE_USAGE},
        {{"mine", "--epoch", "7", "--challenges=-1"},
         "invalid value '-1' for '--challenges <CHALLENGES>': -1 is not in 0..=65535", MINE_USAGE},
        {{"mine", "--epoch", "7", "--challenges", "x"},
         "invalid value 'x' for '--challenges <CHALLENGES>': invalid digit found in string", MINE_USAGE},
        {{"batch", "--epoch", "1", "--count", "70000"},
         "invalid value '70000' for '--count <COUNT>': 70000 is not in 0..=65535", BATCH_USAGE},
        {{"batch", "--epoch", "1", "--count", big},
         "invalid value '" + big + "' for '--count <COUNT>': number too large to fit in target type", BATCH_USAGE},
        {{"batch", "--epoch", "1", "--count=-99999999999999999999"},
         "invalid value '-99999999999999999999' for '--count <COUNT>': number too small to fit in target type",
         BATCH_USAGE},
        {{"batch", "--epoch", "1", "--count", "2", "--interleave", "0"},
         "invalid value '0' for '--interleave <N>': 0 is not in 1..=16", BATCH_USAGE},
        {{"batch", "--epoch", "1", "--count", "2", "--interleave=17"},
         "invalid value '17' for '--interleave <N>': 17 is not in 1..=16", BATCH_USAGE},
        {{"batch", "--epoch", "1", "--count", "2", "--interleave=-1"},
         "invalid value '-1' for '--interleave <N>': -1 is not in 1..=16", BATCH_USAGE},
        {{"batch", "--epoch", "1", "--count", "2", "--interleave", "x"},
         "invalid value 'x' for '--interleave <N>': invalid digit found in string", BATCH_USAGE},
    });
}

// ---- handler results -----------------------------------------------------------------------

TEST(CliHandlers, AcceptedCommandLinesReachTheHandler) {
    // Each of these passes the parser and fails in its handler: status 1 and an error report.
    TempDir dir;
    // The values sit at the edges of what the parser takes: the largest epoch 2^64 - 1, a leading
    // plus sign, and 0 and 65535 challenges. The missing identity makes `mine` fail before any
    // mining. A count of 0 passes the parser's 0..=65535 and is turned down only by the handler.
    const std::vector<std::vector<std::string>> cases = {
        {"mine", "--epoch", "18446744073709551615", "--identity", "missing.json"},
        {"mine", "--epoch", "+7", "--challenges", "0", "--identity", "missing.json"},
        {"mine", "--epoch=7", "--challenges=65535", "--identity=missing.json"},
        {"batch", "--count", "0", "--epoch", "1"},
        {"verify", "missing.bin"},
        {"verify", "--", "-missing.bin"},
        // After "--" even "-h" and "--help" are file names.
        {"verify", "--", "-h"},
        {"verify", "--", "--help"},
    };
    for (const auto& args : cases) {
        auto r = run_miner(args, dir.path());
        EXPECT_EQ(r.status, 1) << join(args);
        // The capital in "Error: " sets a handler's report apart from the parser's "error: ", just
        // as status 1 does from 2.
        EXPECT_TRUE(r.err.starts_with("Error: ")) << join(args) << "\n" << r.err;
        // A usage line would mean that the parser had refused the arguments, so its absence shows
        // that the handler was reached.
        EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << join(args);
        EXPECT_EQ(r.err.back(), '\n') << join(args);
    }
}

#ifndef _WIN32
// Report lines and error reports are UTF-8 text: path bytes that are not UTF-8 show as U+FFFD.
TEST(CliHandlers, PathsThatAreNotUtf8ShowAsReplacementCharacters) {
    TempDir dir;
    auto keygen = run_miner({"keygen", "--out", "id\xFE.json"}, dir.path());
    // Fatal, because the checks below examine what this run reported and wrote.
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    // The one invalid byte becomes one replacement character in the report.
    EXPECT_NE(keygen.out.find("\n  file id\uFFFD.json\n"), std::string::npos) << keygen.out;
    // Only the display is altered: the file on disk keeps the raw byte in its name.
    EXPECT_TRUE(std::filesystem::exists(dir / "id\xFE.json"));

    // Two invalid bytes in a row, to show that each gets a replacement character of its own and
    // that they are not merged into one.
    auto mine = run_miner({"mine", "--epoch", "1", "--identity", "absent\xFF\xFE.json"}, dir.path());
    EXPECT_EQ(mine.status, 1);
    // The report names the path first and gives the system's own message as the cause, indented by
    // four spaces.
    EXPECT_EQ(mine.err, "Error: reading absent\uFFFD\uFFFD.json\n\nCaused by:\n    No such file or directory\n");
}
#endif

// ---- conversion into command values --------------------------------------------------------

Cli parse_ok(std::vector<std::string> args) {
    // `args` is taken by value, so the program path can be put in front without touching the
    // caller's list.
    args.insert(args.begin(), "/usr/local/bin/vesk-miner");
    auto cli = parse_cli(args);
    // error() is read only on failure; the conditional keeps it from being touched when parsing
    // succeeded.
    EXPECT_TRUE(cli.has_value()) << join(args) << "\n" << (cli ? "" : cli.error().text);
    // A default Cli lets the caller go on after a failure. If it holds a different command from
    // the one asked for, std::get throws and the test framework reports that as a further failure.
    return cli ? *cli : Cli{};
}

TEST(CliValues, DefaultsFillUnsetOptions) {
    const std::string ff(64, 'f');
    auto keygen = std::get<Keygen>(parse_ok({"keygen"}).command);
    // The same name is the default for --identity of `mine` below, so running `keygen` and then
    // `mine` without paths works on one file. The two must change together.
    EXPECT_EQ(keygen.out, "vesk-identity.json");

    auto mine = std::get<Mine>(parse_ok({"mine", "--epoch", "7"}).command);
    EXPECT_EQ(mine.identity, "vesk-identity.json");
    EXPECT_EQ(mine.epoch, 7u);
    // Sizes stay text at this stage: the parser hands over "256MiB" without turning it into a
    // number of bytes.
    EXPECT_EQ(mine.mem, "256MiB");
    EXPECT_EQ(mine.challenges, 16);
    // The threshold is kept as hex text as well, not as bytes.
    EXPECT_EQ(mine.threshold, ff);
    EXPECT_EQ(mine.out, "vesk-proof.bin");

    auto batch = std::get<Batch>(parse_ok({"batch", "--count", "3", "--epoch", "9"}).command);
    EXPECT_EQ(batch.count, 3);
    EXPECT_EQ(batch.epoch, 9u);
    EXPECT_EQ(batch.mem, "256MiB");
    EXPECT_EQ(batch.challenges, 16);
    EXPECT_EQ(batch.out_dir, ".");
    EXPECT_EQ(batch.interleave.value, 1u);

    auto verify = std::get<Verify>(parse_ok({"verify", "p.bin"}).command);
    EXPECT_EQ(verify.proof, "p.bin");
    EXPECT_EQ(verify.threshold, ff);
}

TEST(CliValues, GivenValuesInEitherFormAndPathsAsGiven) {
    // Mixes `--name value` with `--name=value` and puts the options in an order unlike that of the
    // help screen, since neither may matter.
    auto mine = std::get<Mine>(parse_ok({"mine", "--out=dir/../odd name.bin", "--identity", "./id.json",
                                         "--threshold=00", "--mem", " 1 GiB ", "--challenges=+0",
                                         "--epoch=18446744073709551615"})
                                   .command);
    // The path is neither collapsed to "odd name.bin" nor split at its space.
    EXPECT_EQ(mine.out, "dir/../odd name.bin");
    EXPECT_EQ(mine.identity, "./id.json");
    // Two digits are accepted although the help asks for 64: the parser does not check the
    // threshold's length.
    EXPECT_EQ(mine.threshold, "00");
    // The spaces survive, outer and inner, so whatever reads the size later sees exactly what was
    // typed.
    EXPECT_EQ(mine.mem, " 1 GiB ");
    EXPECT_EQ(mine.challenges, 0);
    // 18446744073709551615 is 2^64 - 1, the largest epoch; one more is refused in the
    // IntegerValues test.
    EXPECT_EQ(mine.epoch, UINT64_MAX);

    // Paths are bytes, not text: an invalid UTF-8 name passes unchanged (POSIX; Windows arguments
    // arrive as UTF-16 and are always valid UTF-8); "-" alone is a value.
#ifndef _WIN32
    const std::string out_dir = "out\xff";
#else
    const std::string out_dir = "out";
#endif
    // 65535 is the top of the range for --count, and 0 is a valid epoch.
    auto batch = std::get<Batch>(
        parse_ok({"batch", "--out-dir", out_dir, "--count", "65535", "--epoch", "0", "--mem=", "--challenges", "1"})
            .command);
    // Compared as a string, so the raw byte must have come through the path type unchanged.
    EXPECT_EQ(batch.out_dir.string(), out_dir);
    EXPECT_EQ(batch.count, 65535);
    // An empty value still counts as given: "--mem=" yields "" and does not fall back to the
    // default 256MiB.
    EXPECT_EQ(batch.mem, "");
    EXPECT_EQ(std::get<Keygen>(parse_ok({"keygen", "--out", "-"}).command).out, "-");
    EXPECT_EQ(std::get<Verify>(parse_ok({"verify", "--", "-p.bin"}).command).proof, "-p.bin");
    EXPECT_EQ(std::get<Verify>(parse_ok({"verify", "--", "-h"}).command).proof, "-h");
    // Only the first word names a command; after `verify`, "mine" is an ordinary file name.
    EXPECT_EQ(std::get<Verify>(parse_ok({"verify", "--threshold", "ab", "mine"}).command).proof, "mine");
}

TEST(CliValues, TextValuesMustBeUnicode) {
    // The byte 0xff never occurs in valid UTF-8. The same byte is accepted in --out-dir above,
    // because that is a path, while --mem is text.
    auto r = parse_cli({test::MINER_NAME, "mine", "--epoch", "1", "--mem", "1\xffMiB"});
    // Fatal, since error() may not be read from a result that holds a value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().status, 2);
    // This message names neither the option nor the bad value, unlike the messages for bad
    // numbers.
    EXPECT_EQ(r.error().text, usage_error("invalid UTF-8 was detected", MINE_USAGE));
}

// "/h" or "/help" is not an option on any system: an argument beginning with "/" is a value.
TEST(CliValues, ArgumentsBeginningWithASlashAreValues) {
    EXPECT_EQ(std::get<Verify>(parse_ok({"verify", "/h"}).command).proof, "/h");
    EXPECT_EQ(std::get<Keygen>(parse_ok({"keygen", "--out", "/help"}).command).out, "/help");
    EXPECT_EQ(std::get<Mine>(parse_ok({"mine", "--epoch", "1", "--identity", "/V"}).command).identity, "/V");
    // Where no value is expected, such an argument is an unknown command or a surplus one.
    // "/epoch" gets no tip towards --epoch, because tips are given for options and commands, not
    // for values.
    expect_usage_errors({
        {{"/h"}, "unrecognized subcommand '/h'", TOP_USAGE},
        {{"/?"}, "unrecognized subcommand '/?'", TOP_USAGE},
        {{"mine", "--epoch", "1", "/help"}, "unexpected argument '/help' found", MINE_USAGE},
        {{"mine", "/epoch", "1"}, "unexpected argument '/epoch' found", MINE_USAGE},
    });
}

TEST(CliValues, UsageLinesNameTheProgramByItsFileName) {
    // Forward slashes separate directories on POSIX and Windows alike, so the same path tests
    // both. The ".exe" is part of the file name and stays in the usage line.
    auto r = parse_cli({"C:/tools/vesk-miner.exe", "mine"});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text.find("\nUsage: vesk-miner.exe mine [OPTIONS] --epoch <EPOCH>\n"), std::string::npos)
        << r.error().text;
    // The counterpart: usage lines follow the file name, but the version line keeps its fixed name
    // even when the program is started as "vm".
    auto v = parse_cli({"/opt/vm", "--version"});
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text, "vesk-miner 2.0.0-draft.1\n");
}

}  // namespace
}  // namespace vesk::miner
