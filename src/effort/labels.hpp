// Dataset labelling: the seed, label 0, label i from its two parents, and the sequential fill.
#pragma once

#include <cstdint>
#include <functional>

#include "crypto/bytes.hpp"
#include "crypto/keys.hpp"
#include "platform/memory.hpp"

namespace vesk {

using LabelArray = platform::LargeArray<Label>;
// Receives label positions while the array is filled; called at most 256 times, last with n_labels.
using Progress = std::function<void(std::uint64_t)>;

// tagged_hash("VESK/v2/effort/seed", [CHAIN_ID, pk, LE64(epoch)]).
Hash32 derive_seed(const KeyBytes& pk, std::uint64_t epoch);
// tagged_hash("VESK/v2/effort/label", [seed, LE64(0)]).
Label label_zero(const Hash32& seed);
// tagged_hash("VESK/v2/effort/label", [seed, LE64(i), prev, antecedent]).
Label derive_label(const Hash32& seed, std::uint64_t i, const Label& prev, const Label& antecedent);

// The first 8 bytes of prev as a little-endian integer, modulo i. Defined for i >= 1.
inline std::uint64_t antecedent_index(const Label& prev, std::uint64_t i) { return read_le64(prev.data()) % i; }

// Fills n_labels labels (n_labels >= 2) one after another in one block reserved up front.
// Reports i after label i whenever i is a multiple of max(n_labels / 256, 1), then n_labels once.
// Throws platform::AllocationFailure when the block cannot be had.
LabelArray fill_labels(const Hash32& seed, std::uint64_t n_labels, const Progress& progress);

}  // namespace vesk
