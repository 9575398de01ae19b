// Proof generation: fill the dataset, commit, draw the VRF, open the challenged labels.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "crypto/fixed_hash.hpp"
#include "crypto/keys.hpp"
#include "effort/dataset.hpp"
#include "effort/error.hpp"
#include "effort/label_lanes.hpp"
#include "effort/labels.hpp"
#include "effort/params.hpp"
#include "effort/proof.hpp"

namespace vesk {

// A finished proof and the dataset it was opened from; the caller releases both.
struct ProveResult {
    Proof proof;
    Dataset dataset;
};

// Fails only with BadParams, before any work. progress is called only while labels are made.
// Throws platform::AllocationFailure when the label array or the tree cannot be allocated.
std::expected<ProveResult, EffortError> prove(const SecretKey& key, std::uint64_t epoch, const EffortParams& params,
                                              const Progress& progress);

// One proof for each key, for the same epoch and parameters, each equal to prove's for its key;
// the datasets are made side by side on this thread (fill_and_commit_side_by_side, on `kernel`
// or the one side_by_side_kernel picks) and the results come in the keys' order. A single key
// takes prove's own path. 1 to MAX_SIDE_BY_SIDE keys. Peak memory: one dataset per key. The
// datasets in `reuse` (of earlier proofs with the same parameters, done with) are filled again
// before new memory is asked for; those beyond the keys' count are released first.
// Fails only with BadParams, before any work. Throws platform::AllocationFailure.
std::expected<std::vector<ProveResult>, EffortError> prove_side_by_side(std::span<const SecretKey> keys,
                                                                        std::uint64_t epoch,
                                                                        const EffortParams& params,
                                                                        const Progress& progress,
                                                                        const LaneKernel* kernel = nullptr,
                                                                        std::vector<Dataset> reuse = {});

}  // namespace vesk
