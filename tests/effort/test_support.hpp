// Shared helpers of the engine tests: keys, small proofs, hex into fixed arrays.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "crypto/bytes.hpp"
#include "crypto/keys.hpp"
#include "effort/challenges.hpp"
#include "effort/dataset.hpp"
#include "effort/label_lanes.hpp"
#include "effort/labels.hpp"
#include "effort/params.hpp"
#include "effort/proof.hpp"
#include "effort/prove.hpp"
#include "effort/verify.hpp"

namespace vesk::test {

template <std::size_t N>
std::array<std::uint8_t, N> fixed_hex(std::string_view hex) {
    auto bytes = from_hex(hex);
    EXPECT_TRUE(bytes.has_value() && bytes->size() == N) << hex;
    std::array<std::uint8_t, N> out{};
    if (bytes && bytes->size() == N) std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// The key whose scalar is the little-endian encoding of `k`.
inline SecretKey small_key(std::uint8_t k) {
    KeyBytes b{};
    b[0] = k;
    return *SecretKey::from_bytes(b);
}

inline ProveResult must_prove(const SecretKey& key, std::uint64_t epoch, EffortParams params) {
    auto r = prove(key, epoch, params, {});
    if (!r) ADD_FAILURE() << r.error().message();
    return std::move(*r);
}

inline bool hits_index_zero(const Proof& p) {
    return std::any_of(p.openings.begin(), p.openings.end(), [](const Opening& o) { return o.target.index == 0; });
}

// The first epoch from `from` on whose proof opens index 0 (small datasets find one quickly).
inline std::uint64_t epoch_hitting_zero(const SecretKey& key, EffortParams params, std::uint64_t from = 0) {
    for (std::uint64_t e = from; e < from + 1000; ++e)
        if (hits_index_zero(must_prove(key, e, params).proof)) return e;
    ADD_FAILURE() << "no epoch opens index 0";
    return from;
}

}  // namespace vesk::test
