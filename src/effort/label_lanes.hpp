// Several datasets filled and committed side by side on one thread, one chain a lane of a kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/fixed_hash.hpp"
#include "effort/dataset.hpp"
#include "effort/labels.hpp"

namespace vesk {

// The most datasets that fill_and_commit_side_by_side makes at once.
inline constexpr std::size_t MAX_SIDE_BY_SIDE = 16;

// The lane kernel that runs chains side by side fastest here, whatever their number (1 to 16).
const LaneKernel& side_by_side_kernel();

// The most chains worth making side by side on `kernel`: its packed steps' chains where it has
// them, as more chains only take turns at those steps. Measured on an AVX-512 machine, 16 proofs
// in two groups of 8 one after another finished sooner than 16 side by side, on large pages and
// on small ones, and in half the memory. MAX_SIDE_BY_SIDE for a kernel without packed steps.
std::size_t widest_side_by_side(const LaneKernel& kernel);

// The datasets of several seeds (1 to MAX_SIDE_BY_SIDE of them), each equal to fill_and_commit
// of its seed, made in lockstep on this thread: per label index, the chains' antecedent loads
// are in flight together and their labels are finished side by side, `kernel.lanes()` chains a
// batch. Every array of every dataset is reserved before label 0, the datasets of n_labels
// labels in `reuse` taken first (any beyond the seeds' count are released). Progress as
// fill_and_commit reports it for one dataset, all chains being at the same label.
// Throws platform::AllocationFailure when the memory cannot be had.
std::vector<Dataset> fill_and_commit_side_by_side(std::span<const Hash32> seeds, std::uint64_t n_labels,
                                                  const Progress& progress, const LaneKernel& kernel,
                                                  std::vector<Dataset> reuse = {});

}  // namespace vesk
