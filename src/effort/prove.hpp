// Proof generation: fill the dataset, commit, draw the VRF, open the challenged labels.
#pragma once

#include <cstdint>
#include <expected>

#include "crypto/keys.hpp"
#include "effort/commitment.hpp"
#include "effort/error.hpp"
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

}  // namespace vesk
