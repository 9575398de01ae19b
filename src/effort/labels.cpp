/*
 * Each label hashes the seed, its own index and its two parents, so labels have to be made in
 * index order, which the shared label loop does here without side work.
 */
#include "effort/labels.hpp"

#include <bit>

#include "crypto/tagged_hash.hpp"
#include "effort/label_loop.hpp"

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

Divisor::Divisor(std::uint64_t d) : shift_(static_cast<unsigned>(std::countl_zero(d))) {
    // For d = 10 the shift is 60 and d_ is 10 * 2^60; a zero d would shift by 64, which is
    // undefined, so callers pass at least 1.
    d_ = d << shift_;
    // (2^128 - 1) / d_ - 2^64 is ((2^64 - 1 - d_) * 2^64 + 2^64 - 1) / d_, below 2^64.
    v_ = static_cast<std::uint64_t>(((static_cast<unsigned __int128>(~d_) << 64) | ~std::uint64_t{0}) / d_);
}

LabelArray fill_labels(const Hash32& seed, std::uint64_t n_labels, const Progress& progress) {
    LabelArray labels = detail::reserve_labels(n_labels);
    detail::NoSideWork none;
    detail::run_label_loop(seed, labels.data(), n_labels, progress, none);
    return labels;
}

}  // namespace vesk
