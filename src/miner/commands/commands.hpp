// The parsed command line (one variant per command) and the handler of each command.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "miner/report.hpp"

namespace vesk::miner {

struct Keygen {
    std::filesystem::path out;
};
struct Mine {
    std::filesystem::path identity;
    std::uint64_t epoch = 0;
    std::string mem;
    std::uint16_t challenges = 16;
    std::string threshold;
    std::filesystem::path out;
};
// How many proofs `batch` mines side by side on its one thread.
struct ChainCount {
    static constexpr unsigned MIN = 1, MAX = 16;
    unsigned value = 1;
};
struct Batch {
    std::uint16_t count = 0;
    std::uint64_t epoch = 0;
    std::string mem;
    std::uint16_t challenges = 16;
    std::filesystem::path out_dir;
    ChainCount interleave;
};
struct Verify {
    std::filesystem::path proof;
    std::string threshold;
};

struct Cli {
    std::variant<Keygen, Mine, Batch, Verify> command;
};

using Outcome = std::expected<void, Error>;

Outcome run_keygen(const Keygen& args);
Outcome run_mine(const Mine& args);
Outcome run_batch(const Batch& args);
Outcome run_verify(const Verify& args);

}  // namespace vesk::miner
