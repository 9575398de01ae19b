#include "effort/commitment.hpp"

#include <utility>

#include "crypto/fixed_hash.hpp"
#include "crypto/tagged_hash.hpp"
#include "effort/fault.hpp"

namespace vesk {

Dataset commit_dataset(LabelArray labels) {
    const std::size_t n = labels.size();
    HashArray leaves(n);
    leaf_hashes(0, {labels.data(), n}, {leaves.data(), n});
    auto tree = MerkleTree::build(std::move(leaves));
    if (!tree) internal_fault("validated power of two");
    return Dataset{std::move(labels), std::move(*tree)};
}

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
    auto path = dataset.tree.path(index);
    if (!path || index >= dataset.labels.size()) internal_fault("index in range");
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
