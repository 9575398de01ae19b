// The commitment to a dataset (Merkle tree over leaf hashes), the VRF input, challenges and openings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/fixed_hash.hpp"
#include "crypto/keys.hpp"
#include "crypto/merkle.hpp"
#include "crypto/vrf.hpp"
#include "effort/labels.hpp"
#include "effort/proof.hpp"

namespace vesk {

// The labels of one proof and the upper part of the Merkle tree whose leaves are
// leaf_hash(i, label i): its levels from dataset_tree_low(n_labels) up, laid over `tree_levels`.
// The levels below are never stored; an opening recomputes the few it needs from the labels.
struct Dataset {
    LabelArray labels;
    platform::LargeArray<Hash32> tree_levels;  // the storage of `tree` (moves keep its address)
    MerkleTop tree;

    const Hash32& root() const { return tree.root(); }
};

// The lowest tree level a dataset keeps: 8, or log2(n_labels) when that is smaller. The stored
// levels then take at most a 128th of the labels' memory, and a path needs 256 leaf hashes and
// 255 node hashes made again from the labels (some 15 microseconds on AVX2).
unsigned dataset_tree_low(std::uint64_t n_labels);
// Bytes of a dataset of n_labels labels (a power of two): the labels and the stored levels,
// the peak of proof generation apart from small buffers. The largest 64-bit value stands for
// any count beyond it.
std::uint64_t dataset_bytes(std::uint64_t n_labels);

// Labels the dataset of `seed` and commits to it in one pass: the tree's hashes are made in the
// label loop while it waits for memory, the few left over after the last label. Progress as
// fill_labels reports it. n_labels must be a power of two of at least 4. A dataset of n_labels
// labels given in `reuse` (one that an earlier proof is done with) is filled again in place of
// new memory, which spares the system backing fresh pages.
// Throws platform::AllocationFailure when the memory cannot be had.
Dataset fill_and_commit(const Hash32& seed, std::uint64_t n_labels, const Progress& progress,
                        std::optional<Dataset> reuse = std::nullopt);

// The most datasets that fill_and_commit_side_by_side makes at once.
inline constexpr std::size_t MAX_SIDE_BY_SIDE = 16;

// The lane kernel that runs chains side by side fastest here, whatever their number (1 to 16).
const LaneKernel& side_by_side_kernel();

// The most chains worth making side by side on `kernel`: its packed steps' chains where it has
// them, as more chains only take turns at those steps. Measured on an AVX-512 machine, 16 proofs
// in two groups of 8 one after another finished sooner than 16 side by side, on large pages and
// on small ones, and in half the memory. MAX_SIDE_BY_SIDE for a kernel without packed steps.
std::size_t widest_side_by_side(const LaneKernel& kernel);

// The datasets of several seeds (1 to MAX_SIDE_BY_SIDE of them), each equal to fill_and_commit
// of its seed, made in lockstep on this thread: per label index, the chains' antecedent loads
// are in flight together and their labels are finished side by side, `kernel.lanes()` chains a
// batch. Every array of every dataset is reserved before label 0, the datasets of n_labels
// labels in `reuse` taken first (any beyond the seeds' count are released). Progress as
// fill_and_commit reports it for one dataset, all chains being at the same label.
// Throws platform::AllocationFailure when the memory cannot be had.
std::vector<Dataset> fill_and_commit_side_by_side(std::span<const Hash32> seeds, std::uint64_t n_labels,
                                                  const Progress& progress, const LaneKernel& kernel,
                                                  std::vector<Dataset> reuse = {});

namespace detail {
// A dataset of n_labels labels (a power of two), its labels and tree levels reserved and
// uninitialised. Throws platform::AllocationFailure when the memory cannot be had.
Dataset reserve_dataset(std::uint64_t n_labels);
// `reuse` when it is given (it must hold n_labels labels: an internal fault otherwise), else
// reserve_dataset(n_labels). Its old content stays until it is filled again.
Dataset reserve_dataset(std::uint64_t n_labels, std::optional<Dataset> reuse);
}  // namespace detail

// Hashes every label into a leaf and builds the stored levels; the labels are kept alongside.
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
