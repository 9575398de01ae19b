// Proof parameters, the proof format version and the parameter check shared by prove and verify.
#pragma once

#include <bit>
#include <cstdint>
#include <expected>

#include "effort/error.hpp"

namespace vesk {

inline constexpr std::uint16_t PROOF_VERSION = 2;

struct EffortParams {
    std::uint64_t n_labels;   // a power of two, at least 4
    std::uint16_t challenges; // at least 1
    bool operator==(const EffortParams&) const = default;
};

// True for powers of two of at least 4.
constexpr bool valid_label_count(std::uint64_t n_labels) {
    return n_labels >= 4 && (n_labels & (n_labels - 1)) == 0;
}

// log2 of a power of two: the number of sibling hashes in every Merkle path.
constexpr unsigned path_length(std::uint64_t n_labels) {
    return static_cast<unsigned>(std::countr_zero(n_labels));
}

// BadParams with the n_labels rule first, then the challenges rule.
std::expected<void, EffortError> check_params(std::uint64_t n_labels, std::uint16_t challenges);

}  // namespace vesk
