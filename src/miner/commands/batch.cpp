#include "miner/commands/commands.hpp"

namespace vesk::miner {

Outcome run_batch(const Batch&) {
    return std::unexpected(Error("the `batch` command is not available in this build yet"));
}

}  // namespace vesk::miner
