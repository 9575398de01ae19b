// Steps shared by the mining and verifying commands: error wrapping and one proof under a bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "crypto/keys.hpp"
#include "effort/error.hpp"
#include "effort/params.hpp"
#include "effort/prove.hpp"
#include "miner/report.hpp"

namespace vesk::miner {

// The operating system's error under a context such as "writing {path}".
Error os_error(const std::error_code& ec, std::string context);
// The engine's error as a one-line message.
Error engine_error(const EffortError& error);

using Clock = std::chrono::steady_clock;

// Generates one proof while a progress bar with `progress_label` follows the labelling, and
// finishes the bar with `finish_message(generation time)`.
struct MinedProof {
    ProveResult result;
    Clock::duration generation_time;
};
template <class FinishMessage>
std::expected<MinedProof, Error> mine_proof(const SecretKey& key, std::uint64_t epoch, const EffortParams& params,
                                            std::string progress_label, FinishMessage finish_message);

// Refuses, before any work, a dataset whose labels and Merkle tree cannot fit in the memory
// the system has now, rather than letting the system end the process half-way.
std::expected<void, Error> check_memory(std::uint64_t n_labels);

// How many datasets of n_labels labels, up to `wanted`, fit side by side in the memory the system
// has now; at least 1 (check_memory decides about one).
unsigned datasets_that_fit(std::uint64_t n_labels, unsigned wanted);

// "ELIGIBLE ✓" or "NOT ELIGIBLE".
std::string_view verdict_text(bool is_eligible);

}  // namespace vesk::miner

#include "miner/console.hpp"

namespace vesk::miner {

template <class FinishMessage>
std::expected<MinedProof, Error> mine_proof(const SecretKey& key, std::uint64_t epoch, const EffortParams& params,
                                            std::string progress_label, FinishMessage finish_message) {
    // The parameters first, as proof generation checks them, then whether memory holds the dataset.
    if (auto invalid = check_params(params.n_labels, params.challenges); !invalid)
        return std::unexpected(engine_error(invalid.error()));
    if (auto refused = check_memory(params.n_labels); !refused) return std::unexpected(std::move(refused.error()));
    ProgressBar bar(params.n_labels, std::move(progress_label));
    const auto start = Clock::now();
    auto result = prove(key, epoch, params, [&bar](std::uint64_t position) { bar.set_position(position); });
    if (!result) return std::unexpected(engine_error(result.error()));
    const auto elapsed = Clock::now() - start;
    bar.finish(finish_message(elapsed));
    return MinedProof{std::move(*result), elapsed};
}

}  // namespace vesk::miner
