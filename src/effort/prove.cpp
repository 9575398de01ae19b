/*
 * Builds complete proofs from secret keys. A seed derived from the public key and the epoch drives
 * the fill of a dataset, the dataset's root goes into a VRF, and the VRF output picks the labels
 * to open. One entry point does this for a single key; the other fills the datasets of several
 * keys in lockstep and then opens them one after another. Parameters are checked before a dataset
 * is made, and each dataset is handed back beside its proof.
 */
#include "effort/prove.hpp"

#include <optional>
#include <utility>

#include "crypto/vrf.hpp"
#include "effort/challenges.hpp"
#include "effort/fault.hpp"

namespace vesk {

namespace {

// Everything after the dataset: the VRF over its root, the challenges and their openings.
ProveResult open_proof(const SecretKey& key, std::uint64_t epoch, const EffortParams& params, Dataset dataset) {
    const KeyBytes& pk = key.public_key().to_bytes();
    // The VRF input takes in the finished root, so the challenges cannot be known until the whole
    // dataset is committed. This order must stay.
    const Hash32 alpha = vrf_input(epoch, pk, dataset.root());

    const VrfProof pi = vrf_prove(key, alpha);
    // Verifying yields the output that the challenge indices are drawn from, and checks the new
    // proof on the way. A failure here is an internal fault, not an error returned to the caller.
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
    // The openings and the root must be taken before the dataset is moved into the result below.
    proof.root = dataset.root();
    proof.vrf_proof = pi.to_bytes();
    return ProveResult{std::move(proof), std::move(dataset)};
}

// One proof in the single-chain loop, on `reuse` when it is given.
ProveResult prove_alone(const SecretKey& key, std::uint64_t epoch, const EffortParams& params,
                        const Progress& progress, std::optional<Dataset> reuse) {
    const Hash32 seed = derive_seed(key.public_key().to_bytes(), epoch);
    // Progress covers the fill only; opening the challenges is not reported.
    return open_proof(key, epoch, params, fill_and_commit(seed, params.n_labels, progress, std::move(reuse)));
}

}  // namespace

std::expected<ProveResult, EffortError> prove(const SecretKey& key, std::uint64_t epoch, const EffortParams& params,
                                              const Progress& progress) {
    if (auto ok = check_params(params.n_labels, params.challenges); !ok) return std::unexpected(ok.error());

    return prove_alone(key, epoch, params, progress, std::nullopt);
}

std::expected<std::vector<ProveResult>, EffortError> prove_side_by_side(std::span<const SecretKey> keys,
                                                                        std::uint64_t epoch,
                                                                        const EffortParams& params,
                                                                        const Progress& progress,
                                                                        const LaneKernel* kernel,
                                                                        std::vector<Dataset> reuse) {
    if (auto ok = check_params(params.n_labels, params.challenges); !ok) return std::unexpected(ok.error());
    // A key count outside 1 to 16 is treated as an internal fault, unlike bad parameters, which
    // come back as an EffortError.
    if (keys.empty() || keys.size() > MAX_SIDE_BY_SIDE) internal_fault("chain count in range");

    std::vector<ProveResult> results;
    results.reserve(keys.size());
    // A kernel named by the caller is honoured even for one key, which then takes the lane path
    // below.
    if (keys.size() == 1 && kernel == nullptr) {
        // One chain alone runs fastest in the single-chain loop.
        std::optional<Dataset> spare;
        if (!reuse.empty()) spare = std::move(reuse.front());
        // Spare datasets beyond the first are released before the fill, so their memory is not
        // held during it.
        reuse.clear();
        results.push_back(prove_alone(keys[0], epoch, params, progress, std::move(spare)));
        return results;
    }
    std::vector<Hash32> seeds;
    seeds.reserve(keys.size());
    // Seeds keep the order of the keys; the loop below relies on datasets[k] belonging to keys[k].
    for (const SecretKey& key : keys) seeds.push_back(derive_seed(key.public_key().to_bytes(), epoch));
    std::vector<Dataset> datasets = fill_and_commit_side_by_side(
        seeds, params.n_labels, progress, kernel != nullptr ? *kernel : side_by_side_kernel(), std::move(reuse));
    for (std::size_t k = 0; k < keys.size(); ++k)
        results.push_back(open_proof(keys[k], epoch, params, std::move(datasets[k])));
    return results;
}

}  // namespace vesk
