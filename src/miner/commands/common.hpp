// Steps shared by the mining and verifying commands: error wrapping and one proof under a bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keys.hpp"
#include "effort/error.hpp"
#include "effort/params.hpp"
#include "effort/prove.hpp"
#include "miner/report.hpp"

namespace vesk::miner {

// The engine's error as a one-line message.
Error engine_error(const EffortError& error);

// A proof and the time its generation took.
struct MinedProof {
    ProveResult result;
    std::chrono::steady_clock::duration generation_time;
};

// Generates one proof while a progress bar with `progress_label` follows the labelling, and
// finishes the bar with `finish_message(generation time)`.
template <class FinishMessage>
std::expected<MinedProof, Error> mine_proof(const SecretKey& key, std::uint64_t epoch, const EffortParams& params,
                                            std::string progress_label, FinishMessage finish_message);

// What the process adds beyond the dataset's labels and tree while a proof is made and
// written: page tables, the proof and its openings, the VRF, buffers, and what the system
// counts against the process for them. Measured on Linux at under 6 MiB for the default
// dataset; the rest is room for what a measurement on one machine does not see.
inline constexpr std::uint64_t PROOF_MEMORY_MARGIN = std::uint64_t{16} << 20;

// Refuses a challenge count that no verifier would read back: the proof would be mined and
// written, and then refused everywhere.
std::expected<void, Error> check_challenge_limit(std::uint16_t challenges);

// Bytes that `chains` proofs of n_labels labels made side by side need in all: their datasets
// and the margin above, counted once. The largest 64-bit value stands for any amount beyond it.
std::uint64_t proof_memory_bytes(std::uint64_t n_labels, unsigned chains = 1);

// "cannot allocate {needed} bytes of memory for the dataset and its Merkle tree", over "only
// {available} bytes of memory are available" when `available` is known and short of `needed`.
Error memory_refusal(std::uint64_t needed, std::optional<std::uint64_t> available);

// Refuses, before any work, a dataset whose labels and Merkle tree cannot fit in the memory
// the system has now, with the margin, rather than letting the system end the process half-way.
std::expected<void, Error> check_memory(std::uint64_t n_labels);

// How many datasets of n_labels labels, up to `wanted`, fit side by side in `available` bytes
// with the margin counted once (all of them when `available` is unknown); at least 1
// (check_memory decides about one).
unsigned datasets_that_fit(std::uint64_t n_labels, unsigned wanted, std::optional<std::uint64_t> available);

// The sizes of the groups in which `proofs` proofs are mined at most `chains` at a time: as few
// groups as that allows, their sizes differing by one at most, larger ones first (10 proofs 8 at
// a time go 5 and 5; 3 at a time 3, 3, 2 and 2).
std::vector<std::size_t> group_sizes(std::size_t proofs, unsigned chains);

// The refusal for `chains` proofs made side by side whose memory the system would not give after
// all (the check above passed, or the system did not tell), in the form of the check's.
Error memory_failure(std::uint64_t n_labels, unsigned chains = 1);

// "ELIGIBLE ✓" or "NOT ELIGIBLE".
std::string_view verdict_text(bool is_eligible);

}  // namespace vesk::miner

#include "miner/console.hpp"
#include "platform/memory.hpp"

namespace vesk::miner {

template <class FinishMessage>
std::expected<MinedProof, Error> mine_proof(const SecretKey& key, std::uint64_t epoch, const EffortParams& params,
                                            std::string progress_label, FinishMessage finish_message) {
    // The parameters first, as proof generation checks them, then whether memory holds the dataset.
    if (auto invalid = check_params(params.n_labels, params.challenges); !invalid)
        return std::unexpected(engine_error(invalid.error()));
    if (auto refused = check_memory(params.n_labels); !refused) return std::unexpected(std::move(refused.error()));
    ProgressBar bar(params.n_labels, std::move(progress_label));
    const auto start = std::chrono::steady_clock::now();
    std::expected<ProveResult, EffortError> result;
    try {
        result = prove(key, epoch, params, [&bar](std::uint64_t position) { bar.set_position(position); });
    } catch (const platform::AllocationFailure&) {
        // Whatever block was refused, what matters is what the proof needs in all.
        return std::unexpected(memory_failure(params.n_labels));
    }
    if (!result) return std::unexpected(engine_error(result.error()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    bar.finish(finish_message(elapsed));
    return MinedProof{std::move(*result), elapsed};
}

}  // namespace vesk::miner
