/*
 * Picks the handler from the type held in the command variant, and turns memory exhaustion thrown
 * by a handler into an Outcome error.
 */
#include "miner/run.hpp"

#include <fmt/format.h>

#include <new>
#include <type_traits>
#include <variant>

#include "platform/memory.hpp"

namespace vesk::miner {

Outcome run_command(const Cli& cli) {
    return std::visit(
        [](const auto& command) -> Outcome {
            using T = std::decay_t<decltype(command)>;
            // Chosen at compile time; a type not named here falls through to run_verify, so a new
            // command needs its own branch.
            if constexpr (std::is_same_v<T, Keygen>) return run_keygen(command);
            else if constexpr (std::is_same_v<T, Mine>) return run_mine(command);
            else if constexpr (std::is_same_v<T, Batch>) return run_batch(command);
            else return run_verify(command);
        },
        cli.command);
}

Outcome report_allocation_failures(const std::function<Outcome()>& handler) {
    try {
        return handler();
    } catch (const platform::AllocationFailure& e) {
        // This exception carries the size asked for, which the plain std::bad_alloc below cannot
        // report.
        return std::unexpected(Error(fmt::format("cannot allocate {} bytes of memory for the dataset", e.bytes())));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error("out of memory"));
    }
}

}  // namespace vesk::miner
