/*
 * Splits fuzz bytes into an argument list, parses it and checks the outcome. A refusal must have a
 * consistent exit status, output stream and text; an accepted command is spelled out in one fixed
 * form, parsed a second time and compared field by field with the first result. The comparison
 * relies on expect not returning when a property fails, since results are dereferenced right after
 * it.
 */
#include "miner/cli.hpp"
#include "targets.hpp"

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace vesk::fuzz {

namespace {

// The input as program arguments: the program's path, then the pieces between zero bytes.
std::vector<std::string> arguments(Input input) {
    std::vector<std::string> args{"vesk-miner"};
    std::string piece;
    for (std::uint8_t b : input) {
        if (b == 0) {
            args.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is emptied before the next piece
            // is collected.
            piece.clear();
        } else {
            piece.push_back(static_cast<char>(b));
        }
    }
    // The last piece has no zero byte after it and is added here, even when empty: the bytes
    // "mine" and a zero give "vesk-miner", "mine" and "". Empty input gives the program's path
    // alone.
    if (!input.empty()) args.push_back(std::move(piece));
    return args;
}

// The command written out again, every value glued to its option and the proof after "--".
std::vector<std::string> written_out(const miner::Cli& cli) {
    // Each field that same() compares has to be written here too, or a value other than the
    // default would be lost in the second parse.
    return std::visit(
        [](const auto& c) -> std::vector<std::string> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, miner::Keygen>) {
                return {"vesk-miner", "keygen", "--out=" + c.out.string()};
            } else if constexpr (std::is_same_v<T, miner::Mine>) {
                return {"vesk-miner", "mine", "--identity=" + c.identity.string(),
                        "--epoch=" + std::to_string(c.epoch), "--mem=" + c.mem,
                        "--challenges=" + std::to_string(c.challenges), "--threshold=" + c.threshold,
                        "--out=" + c.out.string()};
            } else if constexpr (std::is_same_v<T, miner::Batch>) {
                return {"vesk-miner", "batch", "--count=" + std::to_string(c.count),
                        "--epoch=" + std::to_string(c.epoch), "--mem=" + c.mem,
                        "--challenges=" + std::to_string(c.challenges), "--out-dir=" + c.out_dir.string()};
            } else {
                // The separator keeps a path such as "-x" from being read as an option.
                return {"vesk-miner", "verify", "--threshold=" + c.threshold, "--", c.proof.string()};
            }
        },
        cli.command);
}

bool same(const miner::Cli& a, const miner::Cli& b) {
    // Equal indices mean that b holds the alternative being visited in a, so the std::get below
    // cannot throw.
    if (a.command.index() != b.command.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.command);
            if constexpr (std::is_same_v<T, miner::Keygen>) {
                return x.out == y.out;
            } else if constexpr (std::is_same_v<T, miner::Mine>) {
                return x.identity == y.identity && x.epoch == y.epoch && x.mem == y.mem &&
                       x.challenges == y.challenges && x.threshold == y.threshold && x.out == y.out;
            } else if constexpr (std::is_same_v<T, miner::Batch>) {
                return x.count == y.count && x.epoch == y.epoch && x.mem == y.mem && x.challenges == y.challenges &&
                       x.out_dir == y.out_dir;
            } else {
                return x.proof == y.proof && x.threshold == y.threshold;
            }
        },
        a.command);
}

}  // namespace

void cli(Input input) {
    const auto parsed = miner::parse_cli(arguments(input));
    if (!parsed) {
        const miner::CliExit& exit = parsed.error();
        expect(exit.status == 0 || exit.status == 2, "parsing ends a run with status 0 or 2 only");
        expect(exit.to_stderr == (exit.status == 2), "usage errors go to standard error, help and version to standard output");
        expect(!exit.text.empty(), "a run that parsing ends prints something");
        return;
    }
    const auto again = miner::parse_cli(written_out(*parsed));
    // This has to come before the comparison, which dereferences the second result.
    expect(again.has_value(), "a parsed command, written out with its values glued, parses");
    expect(same(*parsed, *again), "a parsed command, written out, parses to the same command");
}

}  // namespace vesk::fuzz
