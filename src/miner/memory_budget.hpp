// The memory a proof needs, what the system has, and the refusals when the two do not meet.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "miner/report.hpp"

namespace vesk::miner {

// What the process adds beyond the dataset's labels and tree while a proof is made and
// written: page tables, the proof and its openings, the VRF, buffers, and what the system
// counts against the process for them. Measured on Linux at under 6 MiB for the default
// dataset; the rest is room for what a measurement on one machine does not see.
inline constexpr std::uint64_t PROOF_MEMORY_MARGIN = std::uint64_t{16} << 20;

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

// The refusal for `chains` proofs made side by side whose memory the system would not give after
// all (the check above passed, or the system did not tell), in the form of the check's.
Error memory_failure(std::uint64_t n_labels, unsigned chains = 1);

}  // namespace vesk::miner
