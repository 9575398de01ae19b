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
struct Batch {
    std::uint16_t count = 0;
    std::uint64_t epoch = 0;
    std::string mem;
    std::uint16_t challenges = 16;
    std::filesystem::path out_dir;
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
