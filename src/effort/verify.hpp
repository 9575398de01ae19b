// Proof verification (returns the VRF output beta) and the eligibility rule on beta.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "crypto/vrf.hpp"
#include "effort/error.hpp"
#include "effort/proof.hpp"

namespace vesk {

using Threshold = std::array<std::uint8_t, 32>;

// Checks the whole proof, stopping at the first failed check, and returns beta.
// Needs nothing but the proof; pk and epoch are taken as the proof states them.
std::expected<VrfOutput, EffortError> verify(const Proof& proof);

// True when the first 32 bytes of beta, read as a big-endian number, are strictly below threshold.
bool eligible(const VrfOutput& beta, const Threshold& threshold);

}  // namespace vesk
