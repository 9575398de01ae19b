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

LabelOpening open_label(const Dataset& dataset, std::uint64_t index) {
    if (index >= dataset.labels.size()) internal_fault("index in range");
    // The leaf hashes of the aligned block around the label, made again.
    const std::uint64_t width = std::uint64_t{1} << dataset.tree.levels_left_out();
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
    if (c > 0) {
        LabelOpening prev = open_label(dataset, c - 1);
        const std::uint64_t a = antecedent_index(prev.label, c);
        opening.parents = Parents{std::move(prev), open_label(dataset, a)};
    }
    return opening;
}

}  // namespace vesk
