#include "effort/prove.hpp"

#include <utility>

#include "crypto/vrf.hpp"
#include "effort/fault.hpp"

namespace vesk {

std::expected<ProveResult, EffortError> prove(const SecretKey& key, std::uint64_t epoch, const EffortParams& params,
                                              const Progress& progress) {
    if (auto ok = check_params(params.n_labels, params.challenges); !ok) return std::unexpected(ok.error());

    const KeyBytes& pk = key.public_key().to_bytes();
    const Hash32 seed = derive_seed(pk, epoch);
    Dataset dataset = fill_and_commit(seed, params.n_labels, progress);
    const Hash32 alpha = vrf_input(epoch, pk, dataset.root());

    const VrfProof pi = vrf_prove(key, alpha);
    const auto beta = vrf_verify(key.public_key(), alpha, pi);
    if (!beta) internal_fault("self-generated proof verifies");

    Proof proof;
    proof.openings.reserve(params.challenges);
    for (std::uint16_t j = 0; j < params.challenges; ++j)
        proof.openings.push_back(open_challenge(dataset, challenge_index(*beta, j, params.n_labels)));

    proof.version = PROOF_VERSION;
    proof.epoch = epoch;
    proof.n_labels = params.n_labels;
    proof.challenges = params.challenges;
    proof.pk = pk;
    proof.root = dataset.root();
    proof.vrf_proof = pi.to_bytes();
    return ProveResult{std::move(proof), std::move(dataset)};
}

}  // namespace vesk
