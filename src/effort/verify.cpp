/*
 * Recomputes what a proof claims and compares: the VRF proof yields beta, beta yields each
 * challenged index, and the key and epoch yield the seed that labels are derived from. Each
 * opening must match these values and lead to the Merkle root. The order matters, since the
 * version, parameters and opening count are checked before the loop relies on them, and beta
 * exists only once the VRF proof has verified.
 */
#include "effort/verify.hpp"

#include <algorithm>

#include "crypto/merkle.hpp"
#include "effort/challenges.hpp"
#include "effort/labels.hpp"
#include "effort/params.hpp"

namespace vesk {

namespace {

std::unexpected<EffortError> invalid(std::string_view text) { return std::unexpected(EffortError::invalid(text)); }

// The label sits at `index` under root (the index being the recomputed one).
bool opens_under(const Hash32& root, std::uint64_t n, std::uint64_t index, const LabelOpening& o) {
    return verify_path(root, n, index, leaf_hash(index, o.label), o.path);
}

}  // namespace

std::expected<VrfOutput, EffortError> verify(const Proof& proof) {
    if (proof.version != PROOF_VERSION) return invalid(effort_text::UNSUPPORTED_VERSION);
    if (auto ok = check_params(proof.n_labels, proof.challenges); !ok) return std::unexpected(ok.error());
    if (proof.openings.size() != proof.challenges) return invalid(effort_text::OPENING_COUNT);

    const auto public_key = PublicKey::from_bytes(proof.pk);
    if (!public_key) return std::unexpected(EffortError::vrf(public_key.error()));
    // The root is part of the VRF input, so the challenges drawn from beta depend on the labels
    // committed to.
    const Hash32 alpha = vrf_input(proof.epoch, proof.pk, proof.root);
    const auto pi = VrfProof::from_bytes(proof.vrf_proof);
    if (!pi) return std::unexpected(EffortError::vrf(pi.error()));
    const auto beta = vrf_verify(*public_key, alpha, *pi);
    if (!beta) return std::unexpected(EffortError::vrf(beta.error()));
    const Hash32 seed = derive_seed(proof.pk, proof.epoch);

    const std::uint64_t n = proof.n_labels;
    for (std::uint16_t j = 0; j < proof.challenges; ++j) {
        const Opening& opening = proof.openings[j];
        const std::uint64_t c = challenge_index(*beta, j, n);
        if (opening.target.index != c) return invalid(effort_text::CHALLENGE_INDEX);
        if (!opens_under(proof.root, n, c, opening.target)) return invalid(effort_text::MERKLE_PATH);

        if (opening.parents) {
            const LabelOpening& prev = opening.parents->prev;
            const LabelOpening& antecedent = opening.parents->antecedent;
            // Must come before the subtraction: label 0 has no predecessor, and c - 1 would wrap
            // to the largest 64-bit value.
            if (c == 0) return invalid(effort_text::ANTECEDENT_STRUCTURE);
            if (prev.index != c - 1) return invalid(effort_text::PREV_INDEX);
            if (!opens_under(proof.root, n, c - 1, prev)) return invalid(effort_text::MERKLE_PATH);
            // The antecedent's place depends on the previous label, which is used only now that
            // its path has led to the root.
            const std::uint64_t a = antecedent_index(prev.label, c);
            if (antecedent.index != a) return invalid(effort_text::ANTECEDENT_INDEX);
            if (!opens_under(proof.root, n, a, antecedent)) return invalid(effort_text::MERKLE_PATH);
            if (derive_label(seed, c, prev.label, antecedent.label) != opening.target.label)
                return invalid(effort_text::LABEL_DERIVATION);
        } else {
            if (c != 0) return invalid(effort_text::ANTECEDENT_STRUCTURE);
            if (label_zero(seed) != opening.target.label) return invalid(effort_text::LABEL_ZERO);
        }
    }
    return *beta;
}

bool eligible(const VrfOutput& beta, const Threshold& threshold) {
    // Bytes are compared from the first on, so a beta starting 00 05 is below a threshold starting
    // 00 06; an equal one is not eligible.
    return std::lexicographical_compare(beta.begin(), beta.begin() + 32, threshold.begin(), threshold.end());
}

}  // namespace vesk
