#include "miner/commands/commands.hpp"

namespace vesk::miner {

Outcome run_verify(const Verify&) {
    return std::unexpected(Error("the `verify` command is not available in this build yet"));
}

}  // namespace vesk::miner
