// The dataset of one proof: its labels and the top of their Merkle tree, filled and committed in one pass.
#pragma once

#include <cstdint>
#include <optional>

#include "crypto/bytes.hpp"
#include "crypto/merkle.hpp"
#include "effort/labels.hpp"
#include "platform/memory.hpp"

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

}  // namespace vesk
