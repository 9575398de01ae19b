#include "effort/labels.hpp"

#include <algorithm>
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
    // The key material of label i is LE64(32) seed LE64(8) LE64(i) LE64(32) | prev LE64(32)
    // antecedent: its first 64-byte block does not depend on earlier labels, so the first blocks
    // of a run of labels are compressed together ahead of time, and only the rest (72 bytes)
    // stays on the sequential path.
    const TagKey key(TAG_LABEL);
    if (n_labels > 0) out[0] = key.hash_32_u64(seed, 0);
    const std::uint64_t step = n_labels / 256 == 0 ? 1 : n_labels / 256;
    std::uint64_t next_report = step;  // the next multiple of step

    const auto len32 = le64(32), len8 = le64(8);
    constexpr std::size_t BATCH = 64;
    std::uint8_t blocks[BATCH][TagKey::BLOCK_LEN];
    const std::uint8_t* block_ptrs[BATCH];
    Hash32 first[BATCH];
    for (std::size_t k = 0; k < BATCH; ++k) {
        std::uint8_t* b = blocks[k];
        std::copy(len32.begin(), len32.end(), b);
        std::copy(seed.begin(), seed.end(), b + 8);
        std::copy(len8.begin(), len8.end(), b + 40);
        std::copy(len32.begin(), len32.end(), b + 56);
        block_ptrs[k] = b;
    }
    std::uint8_t rest[72];
    std::copy(len32.begin(), len32.end(), rest + 32);

    for (std::uint64_t i = 1; i < n_labels;) {
        const std::size_t batch = static_cast<std::size_t>(std::min<std::uint64_t>(BATCH, n_labels - i));
        for (std::size_t k = 0; k < batch; ++k) {
            const auto index = le64(i + k);
            std::copy(index.begin(), index.end(), blocks[k] + 48);
        }
        key.first_blocks(block_ptrs, batch, first);
        for (std::size_t k = 0; k < batch; ++k, ++i) {
            const Label& prev = out[i - 1];
            const Label& antecedent = out[antecedent_index(prev, i)];
            std::copy(prev.begin(), prev.end(), rest);
            std::copy(antecedent.begin(), antecedent.end(), rest + 40);
            out[i] = key.finish(first[k], {rest, sizeof rest});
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
