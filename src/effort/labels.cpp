#include "effort/labels.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "crypto/fixed_hash.hpp"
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

    // The same hashes as label_zero and derive_label. The part of label i's hash that holds
    // only the seed and i is made ahead of time for a run of labels, side by side; only the
    // rest, over prev and the antecedent, stays on the sequential path.
    const LabelHasher hasher(seed);
    if (n_labels > 0) out[0] = hasher.zero();
    const std::uint64_t step = n_labels / 256 == 0 ? 1 : n_labels / 256;
    std::uint64_t next_report = step;  // the next multiple of step

    constexpr std::size_t BATCH = 64;
    LabelPrefix prefixes[BATCH];
    for (std::uint64_t i = 1; i < n_labels;) {
        const std::size_t batch = static_cast<std::size_t>(std::min<std::uint64_t>(BATCH, n_labels - i));
        hasher.prefixes(i, {prefixes, batch});
        for (std::size_t k = 0; k < batch; ++k, ++i) {
            const Label& prev = out[i - 1];
            out[i] = hasher.finish(prefixes[k], prev, out[antecedent_index(prev, i)]);
            if (i == next_report) {
                if (progress) progress(i);
                next_report += step;
            }
        }
    }
    if (progress) progress(n_labels);
    return labels;
}

}  // namespace vesk
