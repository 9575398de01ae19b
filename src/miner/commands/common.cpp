#include "miner/commands/common.hpp"

#include <algorithm>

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

unsigned datasets_that_fit(std::uint64_t n_labels, unsigned wanted) {
    const auto available = platform::available_memory();
    if (!available) return wanted;
    const std::uint64_t fit = *available / std::max<std::uint64_t>(dataset_bytes(n_labels), 1);
    return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, wanted));
}

std::string_view verdict_text(bool is_eligible) { return is_eligible ? "ELIGIBLE ✓" : "NOT ELIGIBLE"; }

}  // namespace vesk::miner
