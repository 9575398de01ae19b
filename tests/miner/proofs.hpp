// Small proofs made afresh, as their files hold them, for the tests of what reads and writes them.
#pragma once

#include <string>

#include "crypto/bytes.hpp"
#include "crypto/keys.hpp"
#include "effort/proof.hpp"
#include "effort/prove.hpp"
#include "miner/identity.hpp"

namespace vesk::test {

// A small proof of a fresh key, as its file holds it.
inline std::string small_proof() {
    auto made = prove(miner::new_secret_key(), 1, {32, 2}, nullptr);
    const Bytes bytes = made.value().proof.to_bytes();
    return {bytes.begin(), bytes.end()};
}

// A small proof whose every opening has its parents (no challenge at label 0), so that it is as
// long as its header allows: nothing more can follow it in a proof.
inline std::string full_size_proof() {
    for (;;) {
        const std::string proof = small_proof();
        if (proof.size() == max_proof_size(as_bytes(proof)).value()) return proof;
    }
}

}  // namespace vesk::test
