// The proof record: header fields, one opening per challenge, and its byte encoding.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/keys.hpp"
#include "crypto/merkle.hpp"
#include "crypto/vrf.hpp"
#include "effort/error.hpp"

namespace vesk {

// One opened label: its position, the label, and its Merkle path (leaf level first).
struct LabelOpening {
    std::uint64_t index = 0;
    Label label{};
    MerklePath path;
    bool operator==(const LabelOpening&) const = default;
};

// The two labels a label i >= 1 is derived from: label i - 1 and the antecedent of i.
struct Parents {
    LabelOpening prev;
    LabelOpening antecedent;
    bool operator==(const Parents&) const = default;
};

// One challenge: the target label, and its parents unless the target is label 0.
struct Opening {
    LabelOpening target;
    std::optional<Parents> parents;
    bool operator==(const Opening&) const = default;
};

struct Proof {
    std::uint16_t version = 0;
    std::uint64_t epoch = 0;
    std::uint64_t n_labels = 0;
    std::uint16_t challenges = 0;
    KeyBytes pk{};
    Hash32 root{};
    VrfProofBytes vrf_proof{};
    std::vector<Opening> openings;

    // The 164-byte header, then every opening as the record holds it. Cannot fail.
    Bytes to_bytes() const;
    // Checks the form of the bytes only; verify() decides whether the proof holds.
    static std::expected<Proof, EffortError> from_bytes(ByteView bytes);

    bool operator==(const Proof&) const = default;
};

// Bytes of the encoded header.
inline constexpr std::size_t PROOF_HEADER_SIZE = 164;
// The most challenges a proof file may announce.
inline constexpr std::uint16_t MAX_DECODED_CHALLENGES = 4096;

}  // namespace vesk
