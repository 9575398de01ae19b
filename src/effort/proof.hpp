// The proof record: header fields, one opening per challenge, and its byte encoding.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <tuple>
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

// Where one field sits in an encoded proof: its first byte and its length.
struct ByteField {
    std::size_t offset;
    std::size_t size;
    constexpr std::size_t end() const { return offset + size; }
};

// The header of an encoded proof: these fields back to back, integers little-endian.
namespace proof_header {
inline constexpr ByteField VERSION{0, 2};
inline constexpr ByteField EPOCH{VERSION.end(), 8};
inline constexpr ByteField N_LABELS{EPOCH.end(), 8};
inline constexpr ByteField CHALLENGES{N_LABELS.end(), 2};
inline constexpr ByteField PK{CHALLENGES.end(), std::tuple_size_v<KeyBytes>};
inline constexpr ByteField ROOT{PK.end(), std::tuple_size_v<Hash32>};
inline constexpr ByteField VRF_PROOF{ROOT.end(), std::tuple_size_v<VrfProofBytes>};
// The two counts are checked as soon as these first bytes are in, before the rest is asked for.
inline constexpr std::size_t COUNTS_END = CHALLENGES.end();
inline constexpr std::size_t SIZE = VRF_PROOF.end();
}  // namespace proof_header
static_assert(proof_header::VERSION.size == sizeof(std::uint16_t) && proof_header::EPOCH.size == sizeof(std::uint64_t) &&
              proof_header::N_LABELS.size == sizeof(std::uint64_t) && proof_header::CHALLENGES.size == sizeof(std::uint16_t));
static_assert(proof_header::COUNTS_END == 20 && proof_header::SIZE == 164);

// One encoded label opening: index, label, then the path's entries of 32 bytes each.
namespace label_opening_layout {
inline constexpr ByteField INDEX{0, 8};
inline constexpr ByteField LABEL{INDEX.end(), std::tuple_size_v<Label>};
inline constexpr std::size_t PATH = LABEL.end();
inline constexpr std::size_t PATH_ENTRY = std::tuple_size_v<Hash32>;
// Bytes of a label opening whose path has `depth` entries.
constexpr std::size_t size(std::size_t depth) { return PATH + PATH_ENTRY * depth; }
}  // namespace label_opening_layout

// One encoded opening: the target, a one-byte antecedent tag (1 when the parents follow, else 0),
// then prev and antecedent when the tag is 1.
constexpr std::size_t opening_size(bool with_parents, std::size_t depth) {
    return label_opening_layout::size(depth) * (with_parents ? 3 : 1) + 1;
}

// The most challenges a proof file may announce.
inline constexpr std::uint16_t MAX_DECODED_CHALLENGES = 4096;

// The largest encoding (every opening with parents) of a proof whose encoding starts with
// `head`, which holds at least proof_header::COUNTS_END bytes; nothing when `head` is shorter or
// its n_labels or challenges field already makes decoding fail. Lets a reader stop early.
std::optional<std::uint64_t> max_proof_size(ByteView head);

// True when `bytes` are the start of a proof's encoding cut short: the version field, as far as
// it goes, is PROOF_VERSION's, and decoding fails only because the bytes end early. An empty
// input is such a start.
bool is_cut_off_proof(ByteView bytes);

}  // namespace vesk
