// The command line's definition: each command, its options, their defaults and help texts. An
// option is added here: a row in its command's table and the field it fills in the command's
// value (miner/commands/commands.hpp); help screens and parsing follow from the tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "effort/label_lanes.hpp"
#include "miner/commands/commands.hpp"

namespace vesk::miner::cli {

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

inline constexpr std::nullopt_t REQUIRED = std::nullopt;
inline constexpr std::string_view POSITIONAL = "";
inline constexpr std::string_view DEFAULT_THRESHOLD = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

inline constexpr CommandDef KEYGEN{
    "keygen", "Generate a miner identity and save it to a file", {},
    std::array{option(&Keygen::out, "--out", "OUT", "vesk-identity.json", "Where to write the identity")}};

inline constexpr CommandDef MINE{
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

inline constexpr CommandDef BATCH{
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
               "faster, but peak memory is N times one proof's (about 263 MiB each by default)")}};

inline constexpr CommandDef VERIFY{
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
inline constexpr auto COMMANDS = std::tie(KEYGEN, MINE, BATCH, VERIFY);

// Calls `f` with the definition of the command called `name`; false when there is none.
template <class F>
bool with_command(std::string_view name, F&& f) {
    return std::apply([&](const auto&... def) { return ((def.name == name && (f(def), true)) || ...); }, COMMANDS);
}

inline constexpr std::string_view DESCRIPTION = "VESK v2 reference miner (Corvi Participation)";
inline constexpr std::string_view HELP_COMMAND = "help";
inline constexpr std::string_view HELP_ABOUT = "Print this message or the help of the given subcommand(s)";
inline constexpr Argument HELP_ARGUMENT{POSITIONAL, "COMMAND", "", "Print help for the subcommand(s)"};

// `--interleave` offers exactly the chains the engine makes side by side.
static_assert(ChainCount::MAX == MAX_SIDE_BY_SIDE);

}  // namespace vesk::miner::cli
