#include "miner/commands/commands.hpp"

namespace vesk::miner {

Outcome run_keygen(const Keygen&) {
    return std::unexpected(Error("the `keygen` command is not available in this build yet"));
}

}  // namespace vesk::miner
