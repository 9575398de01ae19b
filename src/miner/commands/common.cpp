#include "miner/commands/common.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <cstdint>

#include "effort/dataset.hpp"
#include "effort/proof.hpp"
#include "platform/memory.hpp"

namespace vesk::miner {

Error engine_error(const EffortError& error) { return Error(error.message()); }

std::expected<void, Error> check_challenge_limit(std::uint16_t challenges) {
    if (challenges <= MAX_DECODED_CHALLENGES) return {};
    return std::unexpected(Error(fmt::format(
        "--challenges {} is more than a proof file may hold: verifiers read at most {} challenges", challenges,
        MAX_DECODED_CHALLENGES)));
}

std::uint64_t proof_memory_bytes(std::uint64_t n_labels, unsigned chains) {
    // At the peak the labels and the stored part of their tree are held together.
    const std::uint64_t dataset = dataset_bytes(n_labels);
    // Dividing keeps the test itself from wrapping. Zero chains skip it and cost the margin alone.
    if (chains > 0 && dataset > (UINT64_MAX - PROOF_MEMORY_MARGIN) / chains) return UINT64_MAX;
    return dataset * chains + PROOF_MEMORY_MARGIN;
}

Error memory_refusal(std::uint64_t needed, std::optional<std::uint64_t> available) {
    std::string refusal = fmt::format("cannot allocate {} bytes of memory for the dataset and its Merkle tree", needed);
    // The memory may have grown since the failure; a figure that covers the need would contradict
    // the refusal.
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
    // With 100 MiB available and datasets of 40 MiB, (100 - 16) / 40 gives 2.
    const std::uint64_t fit = (*available - PROOF_MEMORY_MARGIN) / std::max<std::uint64_t>(dataset_bytes(n_labels), 1);
    // std::clamp needs `wanted` to be at least 1.
    return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 1, wanted));
}

std::vector<std::size_t> group_sizes(std::size_t proofs, unsigned chains) {
    // Rounds up: 7 proofs at 3 a time make 9 / 3 = 3 groups, sized 3, 2 and 2. Zero proofs or
    // chains give no groups, so the loop never divides by zero.
    const std::size_t count = chains == 0 ? 0 : (proofs + chains - 1) / chains;
    std::vector<std::size_t> sizes;
    for (std::size_t g = 0; g < count; ++g) sizes.push_back(proofs / count + (g < proofs % count ? 1 : 0));
    return sizes;
}

std::string_view verdict_text(bool is_eligible) { return is_eligible ? "ELIGIBLE ✓" : "NOT ELIGIBLE"; }

}  // namespace vesk::miner
