// Proofs mined under a progress bar, for `mine` and `batch` alike.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "crypto/keys.hpp"
#include "effort/dataset.hpp"
#include "effort/params.hpp"
#include "effort/prove.hpp"
#include "miner/console.hpp"
#include "miner/report.hpp"

namespace vesk::miner {

// The proofs of a group of keys, in the keys' order, and the time their generation took.
struct MinedGroup {
    std::vector<ProveResult> results;
    std::chrono::steady_clock::duration generation_time;
};

// Mines a proof of each of `keys` side by side (one key as a proof alone) while `bar` follows
// the labelling, on the datasets in `spare` as far as they go. A memory block the system refuses
// is reported as the memory the whole group needs; an engine error as its message. The bar is
// the caller's to finish; one left unfinished ends its line when it goes.
std::expected<MinedGroup, Error> mine_under_bar(std::span<const SecretKey> keys, std::uint64_t epoch,
                                                const EffortParams& params, ProgressBar& bar,
                                                std::vector<Dataset> spare = {});

}  // namespace vesk::miner
