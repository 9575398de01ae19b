// Running the parsed command: the dispatch to its handler, and out-of-memory as an error value.
#pragma once

#include <functional>

#include "miner/cli.hpp"
#include "miner/commands/commands.hpp"

namespace vesk::miner {

// Runs the handler of the parsed command.
Outcome run_command(const Cli& cli);

// Runs `handler`; running out of memory inside it becomes an ordinary error value
// ("cannot allocate {} bytes of memory for the dataset", or "out of memory").
Outcome report_allocation_failures(const std::function<Outcome()>& handler);

}  // namespace vesk::miner
