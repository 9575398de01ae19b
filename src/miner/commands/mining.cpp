#include "miner/commands/mining.hpp"

#include <utility>

#include "miner/memory_budget.hpp"
#include "platform/memory.hpp"

namespace vesk::miner {

std::expected<MinedGroup, Error> mine_under_bar(std::span<const SecretKey> keys, std::uint64_t epoch,
                                                const EffortParams& params, ProgressBar& bar,
                                                std::vector<Dataset> spare) {
    const auto start = std::chrono::steady_clock::now();
    std::expected<std::vector<ProveResult>, EffortError> made;
    try {
        made = prove_side_by_side(keys, epoch, params, [&bar](std::uint64_t position) { bar.set_position(position); },
                                  nullptr, std::move(spare));
    } catch (const platform::AllocationFailure&) {
        // Whatever block was refused, what matters is what the group needs in all.
        return std::unexpected(memory_failure(params.n_labels, static_cast<unsigned>(keys.size())));
    }
    if (!made) return std::unexpected(engine_error(made.error()));
    return MinedGroup{std::move(*made), std::chrono::steady_clock::now() - start};
}

}  // namespace vesk::miner
