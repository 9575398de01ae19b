#include "miner/commands/common.hpp"

#include <fmt/format.h>

#include "effort/commitment.hpp"
#include "platform/memory.hpp"

namespace vesk::miner {

Error os_error(const std::error_code& ec, std::string context) {
    return Error(ec.message()).context(std::move(context));
}

Error engine_error(const EffortError& error) { return Error(error.message()); }

std::expected<void, Error> check_memory(std::uint64_t n_labels) {
    const auto available = platform::available_memory();
    // At the peak the labels and the stored part of their tree are held together.
    const std::uint64_t needed = dataset_bytes(n_labels);
    if (!available || needed <= *available) return {};
    return std::unexpected(Error(fmt::format("only {} bytes of memory are available", *available))
                               .context(fmt::format("cannot allocate {} bytes of memory for the dataset and its Merkle tree",
                                                    needed)));
}

std::string_view verdict_text(bool is_eligible) { return is_eligible ? "ELIGIBLE ✓" : "NOT ELIGIBLE"; }

}  // namespace vesk::miner
