#include "miner/memory_budget.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "effort/dataset.hpp"
#include "platform/memory.hpp"

namespace vesk::miner {

std::uint64_t proof_memory_bytes(std::uint64_t n_labels, unsigned chains) {
    // At the peak the labels and the stored part of their tree are held together.
    const std::uint64_t dataset = dataset_bytes(n_labels);
    if (chains > 0 && dataset > (UINT64_MAX - PROOF_MEMORY_MARGIN) / chains) return UINT64_MAX;
    return dataset * chains + PROOF_MEMORY_MARGIN;
}

Error memory_refusal(std::uint64_t needed, std::optional<std::uint64_t> available) {
    std::string refusal = fmt::format("cannot allocate {} bytes of memory for the dataset and its Merkle tree", needed);
    if (!available || *available >= needed) return Error(std::move(refusal));
    return Error(fmt::format("only {} bytes of memory are available", *available)).context(std::move(refusal));
}

std::expected<void, Error> check_memory(std::uint64_t n_labels) {
    const auto available = platform::available_memory();
    const std::uint64_t needed = proof_memory_bytes(n_labels);
    if (!available || needed <= *available) return {};
    return std::unexpected(memory_refusal(needed, available));
}

Error memory_failure(std::uint64_t n_labels, unsigned chains) {
    return memory_refusal(proof_memory_bytes(n_labels, chains), platform::available_memory());
}

unsigned datasets_that_fit(std::uint64_t n_labels, unsigned wanted, std::optional<std::uint64_t> available) {
    if (!available) return wanted;
    if (*available <= PROOF_MEMORY_MARGIN) return 1;
    const std::uint64_t fit = (*available - PROOF_MEMORY_MARGIN) / std::max<std::uint64_t>(dataset_bytes(n_labels), 1);
    return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, wanted));
}

}  // namespace vesk::miner
