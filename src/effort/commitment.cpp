/*
 * Builds datasets and answers challenges from them. A dataset is reserved first, with its tree
 * laid over its own storage; then either the label loop fills it while a TreeFold hashes, or
 * finished labels are folded in one go. The root goes into the VRF input, the VRF output picks the
 * challenge indices, and each index is opened with Merkle paths whose lowest levels are hashed
 * again from the labels.
 */
#include "effort/commitment.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <span>
#include <utility>

#include "crypto/fixed_hash.hpp"
#include "crypto/tagged_hash.hpp"
#include "effort/fault.hpp"
#include "effort/label_loop.hpp"
#include "effort/params.hpp"
#include "effort/tree_fold.hpp"

namespace vesk {

unsigned dataset_tree_low(std::uint64_t n_labels) {
    // For a power of two the trailing zeros are its log2: 8 labels give 3, and 1024 give 10, cut
    // to MAX_LOW.
    return std::min(detail::TreeFold::MAX_LOW, static_cast<unsigned>(std::countr_zero(n_labels)));
}

std::uint64_t dataset_bytes(std::uint64_t n_labels) {
    // In 64 bits the product would wrap: 2^59 labels of 32 bytes are already 2^64.
    const unsigned __int128 hashes =
        static_cast<unsigned __int128>(n_labels) + MerkleTop::stored_count(n_labels, dataset_tree_low(n_labels));
    const unsigned __int128 bytes = hashes * sizeof(Hash32);
    return bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(bytes);
}

namespace {
// The tree of a dataset over storage of its own, on huge pages like the labels.
Dataset with_tree(LabelArray labels) {
    // Read before the labels are moved away.
    const std::uint64_t n = labels.size();
    const unsigned left_out = dataset_tree_low(n);
    Dataset dataset{std::move(labels), platform::LargeArray<Hash32>(MerkleTop::stored_count(n, left_out)), {}};
    // Set only now because the tree needs the span of storage that the dataset already owns.
    dataset.tree = MerkleTop(n, left_out, dataset.tree_levels.span());
    return dataset;
}
}  // namespace

Dataset detail::reserve_dataset(std::uint64_t n_labels) { return with_tree(reserve_labels(n_labels)); }

Dataset detail::reserve_dataset(std::uint64_t n_labels, std::optional<Dataset> reuse) {
    if (!reuse) return reserve_dataset(n_labels);
    if (reuse->labels.size() != n_labels) internal_fault("reused dataset of the same size");
    return std::move(*reuse);
}

Dataset fill_and_commit(const Hash32& seed, std::uint64_t n_labels, const Progress& progress,
                        std::optional<Dataset> reuse) {
    if (!valid_label_count(n_labels)) internal_fault("validated power of two");
    Dataset dataset = detail::reserve_dataset(n_labels, std::move(reuse));
    // The fold reads the same label memory that the loop fills.
    detail::TreeFold fold(dataset.labels.data(), dataset.tree);
    detail::run_label_loop(seed, dataset.labels.data(), n_labels, progress, fold);
    return dataset;
}

Dataset commit_dataset(LabelArray labels) {
    const std::size_t n = labels.size();
    if (!valid_label_count(n)) internal_fault("validated power of two");
    Dataset dataset = with_tree(std::move(labels));
    // All labels are there already, so finish() alone makes every stored hash.
    detail::TreeFold(dataset.labels.data(), dataset.tree).finish();
    return dataset;
}

Hash32 vrf_input(std::uint64_t epoch, const KeyBytes& pk, const Hash32& root) {
    const auto e = le64(epoch);
    return tagged_hash(TAG_VRF_INPUT, {as_bytes(CHAIN_ID), e, pk, root});
}

std::uint64_t challenge_index(const VrfOutput& beta, std::uint16_t j, std::uint64_t n_labels) {
    const auto number = le16(j);
    const Hash32 h = tagged_hash(TAG_CHALLENGE, {beta, number});
    // A power of two divides 2^64, so the modulo favours no index. Different j may still give the
    // same one.
    return read_le64(h.data()) % n_labels;
}

LabelOpening open_label(const Dataset& dataset, std::uint64_t index) {
    if (index >= dataset.labels.size()) internal_fault("index in range");
    // The leaf hashes of the aligned block around the label, made again.
    const std::uint64_t width = std::uint64_t{1} << dataset.tree.levels_left_out();
    // Clears the low bits to find the block's start: with width 16, index 37 gives 32, and leaves
    // 32 to 47 are hashed.
    const std::uint64_t first = index & ~(width - 1);
    std::array<Hash32, std::size_t{1} << detail::TreeFold::MAX_LOW> block;
    const auto leaves = std::span(block).first(static_cast<std::size_t>(width));
    leaf_hashes(first, {dataset.labels.data() + first, leaves.size()}, leaves);
    auto path = dataset.tree.path(index, leaves);
    if (!path) internal_fault("index in range");
    return LabelOpening{index, dataset.labels[index], std::move(*path)};
}

Opening open_challenge(const Dataset& dataset, std::uint64_t c) {
    Opening opening{open_label(dataset, c), std::nullopt};
    // Label 0 comes from the seed alone and has no parents.
    if (c > 0) {
        LabelOpening prev = open_label(dataset, c - 1);
        // The previous label decides the antecedent, so this must be read before `prev` is moved.
        const std::uint64_t a = antecedent_index(prev.label, c);
        opening.parents = Parents{std::move(prev), open_label(dataset, a)};
    }
    return opening;
}

}  // namespace vesk
