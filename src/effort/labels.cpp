#include "effort/labels.hpp"

#include <cstddef>
#include <limits>

#include "crypto/tagged_hash.hpp"

namespace vesk {

Hash32 derive_seed(const KeyBytes& pk, std::uint64_t epoch) {
    const auto e = le64(epoch);
    return tagged_hash(TAG_SEED, {as_bytes(CHAIN_ID), pk, e});
}

Label label_zero(const Hash32& seed) {
    const auto zero = le64(0);
    return tagged_hash(TAG_LABEL, {seed, zero});
}

Label derive_label(const Hash32& seed, std::uint64_t i, const Label& prev, const Label& antecedent) {
    const auto index = le64(i);
    return tagged_hash(TAG_LABEL, {seed, index, prev, antecedent});
}

LabelArray fill_labels(const Hash32& seed, std::uint64_t n_labels, const Progress& progress) {
    // The block must be addressable as a signed byte count.
    if (n_labels > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(Label))
        throw platform::AllocationFailure(std::numeric_limits<std::size_t>::max());
    LabelArray labels(static_cast<std::size_t>(n_labels));
    Label* const out = labels.data();

    // The same hashes as label_zero and derive_label, with the tag's context key derived once.
    const TagKey key(TAG_LABEL);
    if (n_labels > 0) out[0] = key.hash_32_u64(seed, 0);
    const std::uint64_t step = n_labels / 256 == 0 ? 1 : n_labels / 256;
    std::uint64_t next_report = step;  // the next multiple of step
    for (std::uint64_t i = 1; i < n_labels; ++i) {
        const Label& prev = out[i - 1];
        out[i] = key.hash_32_u64_32_32(seed, i, prev, out[antecedent_index(prev, i)]);
        if (i == next_report) {
            if (progress) progress(i);
            next_report += step;
        }
    }
    if (progress) progress(n_labels);
    return labels;
}

}  // namespace vesk
