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

// x mod d for a fixed d >= 1 by a reciprocal made once, without a division: exact for every
// 64-bit x (division by invariant integers, after Moller and Granlund). Making one costs a
// division; the label loop makes the next index's while it waits for memory.
class Divisor {
public:
    explicit Divisor(std::uint64_t d);
    Divisor() : Divisor(1) {}
    std::uint64_t mod(std::uint64_t x) const {
        const std::uint64_t u1 = shift_ == 0 ? 0 : x >> (64 - shift_);
        const std::uint64_t u0 = x << shift_;
        const unsigned __int128 q =
            static_cast<unsigned __int128>(v_) * u1 + ((static_cast<unsigned __int128>(u1 + 1) << 64) | u0);
        const std::uint64_t q1 = static_cast<std::uint64_t>(q >> 64), q0 = static_cast<std::uint64_t>(q);
        std::uint64_t r = u0 - q1 * d_;
        r += r > q0 ? d_ : 0;
        if (r >= d_) [[unlikely]]
            r -= d_;
        return r >> shift_;
    }

private:
    std::uint64_t d_;  // the divisor shifted left until its top bit is set
    std::uint64_t v_;  // floor((2^128 - 1) / d_) - 2^64
    unsigned shift_;
};

// Fills n_labels labels (n_labels >= 2) one after another in one block reserved up front.
// Reports i after label i whenever i is a multiple of max(n_labels / 256, 1), then n_labels once.
// Throws platform::AllocationFailure when the block cannot be had.
LabelArray fill_labels(const Hash32& seed, std::uint64_t n_labels, const Progress& progress);

}  // namespace vesk
