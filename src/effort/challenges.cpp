#include "effort/challenges.hpp"

#include <array>
#include <span>
#include <utility>

#include "crypto/fixed_hash.hpp"
#include "crypto/merkle.hpp"
#include "crypto/tagged_hash.hpp"
#include "effort/fault.hpp"
#include "effort/labels.hpp"
#include "effort/tree_fold.hpp"

namespace vesk {

Hash32 vrf_input(std::uint64_t epoch, const KeyBytes& pk, const Hash32& root) {
    const auto e = le64(epoch);
    return tagged_hash(TAG_VRF_INPUT, {as_bytes(CHAIN_ID), e, pk, root});
}

std::uint64_t challenge_index(const VrfOutput& beta, std::uint16_t j, std::uint64_t n_labels) {
    const auto number = le16(j);
    const Hash32 h = tagged_hash(TAG_CHALLENGE, {beta, number});
    return read_le64(h.data()) % n_labels;
}

namespace {

// The leaf hashes of the aligned blocks below the stored tree levels, made again as openings ask
// for them; the last one is kept, since a target and its predecessor mostly share theirs.
class LeafBlocks {
public:
    explicit LeafBlocks(const Dataset& dataset)
        : dataset_(dataset), width_(std::uint64_t{1} << dataset.tree.levels_left_out()) {}

    // The block's leaves around label `index`, which lies below the label count.
    std::span<const Hash32> around(std::uint64_t index) {
        const std::uint64_t first = index & ~(width_ - 1);
        const auto leaves = std::span(block_).first(static_cast<std::size_t>(width_));
        if (first != first_) {
            leaf_hashes(first, {dataset_.labels.data() + first, leaves.size()}, leaves);
            first_ = first;
        }
        return leaves;
    }

private:
    const Dataset& dataset_;
    std::uint64_t width_;
    std::uint64_t first_ = ~std::uint64_t{0};  // none made yet
    std::array<Hash32, std::size_t{1} << detail::TreeFold::MAX_LOW> block_;
};

LabelOpening open_label(const Dataset& dataset, std::uint64_t index, LeafBlocks& blocks) {
    if (index >= dataset.labels.size()) internal_fault("index in range");
    auto path = dataset.tree.path(index, blocks.around(index));
    if (!path) internal_fault("index in range");
    return LabelOpening{index, dataset.labels[index], std::move(*path)};
}

}  // namespace

LabelOpening open_label(const Dataset& dataset, std::uint64_t index) {
    LeafBlocks blocks(dataset);
    return open_label(dataset, index, blocks);
}

Opening open_challenge(const Dataset& dataset, std::uint64_t c) {
    LeafBlocks blocks(dataset);
    Opening opening{open_label(dataset, c, blocks), std::nullopt};
    if (c > 0) {
        LabelOpening prev = open_label(dataset, c - 1, blocks);
        const std::uint64_t a = antecedent_index(prev.label, c);
        opening.parents = Parents{std::move(prev), open_label(dataset, a, blocks)};
    }
    return opening;
}

}  // namespace vesk
