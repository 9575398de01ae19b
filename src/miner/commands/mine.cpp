#include "miner/commands/commands.hpp"

namespace vesk::miner {

Outcome run_mine(const Mine&) {
    return std::unexpected(Error("the `mine` command is not available in this build yet"));
}

}  // namespace vesk::miner
