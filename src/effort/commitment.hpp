// The commitment to a dataset (Merkle tree over leaf hashes), the VRF input, challenges and openings.
#pragma once

#include <cstdint>

#include "crypto/bytes.hpp"
#include "crypto/keys.hpp"
#include "crypto/merkle.hpp"
#include "crypto/vrf.hpp"
#include "effort/labels.hpp"
#include "effort/proof.hpp"

namespace vesk {

// The labels of one proof and the tree whose leaves are leaf_hash(i, label i).
struct Dataset {
    LabelArray labels;
    MerkleTree tree;

    const Hash32& root() const { return tree.root(); }
};

// Hashes every label into a leaf and builds the tree; the labels are kept alongside.
// The label count must be a power of two (an internal fault otherwise).
Dataset commit_dataset(LabelArray labels);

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
