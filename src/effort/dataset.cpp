/*
 * Builds datasets whose labels and stored upper tree levels live in two separate large arrays.
 * Filling from a seed first reserves or takes over both arrays, then runs the label loop with a
 * fold that hashes the tree alongside; committing existing labels lets the fold do all its work at
 * the end. Both ways check the label count before any storage is set up.
 */
#include "effort/dataset.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "effort/fault.hpp"
#include "effort/label_loop.hpp"
#include "effort/params.hpp"
#include "effort/tree_fold.hpp"

namespace vesk {

unsigned dataset_tree_low(std::uint64_t n_labels) {
    // For a power of two the trailing zero count is its log2: 16 labels give 4, while 1024 would
    // give 10 and are capped at 8.
    return std::min(detail::TreeFold::MAX_LOW, static_cast<unsigned>(std::countr_zero(n_labels)));
}

std::uint64_t dataset_bytes(std::uint64_t n_labels) {
    // Computed in 128 bits because the product can pass 64: 2^59 labels of 32 bytes already make
    // 2^64, which is reported as the largest 64-bit value.
    const unsigned __int128 hashes =
        static_cast<unsigned __int128>(n_labels) + MerkleTop::stored_count(n_labels, dataset_tree_low(n_labels));
    const unsigned __int128 bytes = hashes * sizeof(Hash32);
    return bytes > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(bytes);
}

namespace {
// The tree of a dataset over storage of its own, on huge pages like the labels.
Dataset with_tree(LabelArray labels) {
    // Taken before the labels are moved away below.
    const std::uint64_t n = labels.size();
    const unsigned left_out = dataset_tree_low(n);
    Dataset dataset{std::move(labels), platform::LargeArray<Hash32>(MerkleTop::stored_count(n, left_out)), {}};
    // Set only once tree_levels has its storage, since the tree is a view laid over that span.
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
    detail::TreeFold fold(dataset.labels.data(), dataset.tree);
    detail::run_label_loop(seed, dataset.labels.data(), n_labels, progress, fold);
    return dataset;
}

Dataset commit_dataset(LabelArray labels) {
    const std::size_t n = labels.size();
    if (!valid_label_count(n)) internal_fault("validated power of two");
    Dataset dataset = with_tree(std::move(labels));
    detail::TreeFold(dataset.labels.data(), dataset.tree).finish();
    return dataset;
}

}  // namespace vesk
