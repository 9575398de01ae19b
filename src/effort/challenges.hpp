// What a dataset is challenged on and how it answers: the VRF input over its root, the challenge
// indices drawn from the VRF output, and the openings of the challenged labels.
#pragma once

#include <cstdint>

#include "crypto/bytes.hpp"
#include "crypto/keys.hpp"
#include "crypto/vrf.hpp"
#include "effort/dataset.hpp"
#include "effort/proof.hpp"

namespace vesk {

// tagged_hash("VESK/v2/vrf/input", [CHAIN_ID, LE64(epoch), pk, root]).
Hash32 vrf_input(std::uint64_t epoch, const KeyBytes& pk, const Hash32& root);

// The first 8 bytes of tagged_hash("VESK/v2/effort/challenge", [beta, LE16(j)]) as a
// little-endian integer, modulo n_labels.
std::uint64_t challenge_index(const VrfOutput& beta, std::uint16_t j, std::uint64_t n_labels);

// Label `index` with its Merkle path; the index must lie below the label count.
LabelOpening open_label(const Dataset& dataset, std::uint64_t index);

// The target at c and, for c > 0, its parents: label c - 1 and the antecedent of c.
Opening open_challenge(const Dataset& dataset, std::uint64_t c);

}  // namespace vesk
