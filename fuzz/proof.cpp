#include "effort/proof.hpp"
#include "effort/verify.hpp"
#include "targets.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace vesk::fuzz {

namespace {

// Every element and scalar that decodes has exactly one encoding: encoded again from the value
// itself (through the group or a reduction, not from the stored bytes), it gives the same bytes.
void one_encoding_each(const KeyBytes& pk, const VrfProofBytes& vrf_proof) {
    const auto point_again = [](const KeyBytes& p) {
        KeyBytes identity{}, sum{};
        expect(crypto_core_ristretto255_add(sum.data(), p.data(), identity.data()) == 0,
               "an element that decodes can be added to");
        return sum;
    };
    if (PublicKey::from_bytes(pk)) expect(point_again(pk) == pk, "a public key is its element's one encoding");
    if (is_canonical_point(pk)) expect(point_again(pk) == pk, "an element's encoding is its only one");

    auto decoded = VrfProof::from_bytes(vrf_proof);
    if (!decoded) return;
    expect(point_again(decoded->gamma) == decoded->gamma, "gamma is its element's one encoding");
    std::array<std::uint8_t, 64> wide{};
    std::memcpy(wide.data(), decoded->s.data(), decoded->s.size());
    KeyBytes reduced{};
    crypto_core_ristretto255_scalar_reduce(reduced.data(), wide.data());
    expect(reduced == decoded->s, "s is its scalar's one encoding");
}

}  // namespace

void proof(Input input) {
    // The header's key and VRF proof, wherever the rest fails to decode.
    if (input.size() >= proof_header::SIZE) {
        KeyBytes pk;
        VrfProofBytes vrf_proof;
        std::memcpy(pk.data(), input.data() + proof_header::PK.offset, pk.size());
        std::memcpy(vrf_proof.data(), input.data() + proof_header::VRF_PROOF.offset, vrf_proof.size());
        one_encoding_each(pk, vrf_proof);
    }

    auto decoded = Proof::from_bytes(input);
    if (!decoded) {
        expect(decoded.error().kind() == EffortError::Kind::Malformed, "decoding fails only as Malformed");
        return;
    }
    const Bytes encoded = decoded->to_bytes();
    expect(std::ranges::equal(encoded, input), "what decodes encodes back to the same bytes");
    expect(decoded->openings.size() == decoded->challenges, "one opening per announced challenge");

    auto beta = verify(*decoded);
    if (!beta)
        expect(beta.error().kind() != EffortError::Kind::Malformed, "verify reports no decoding error");
    else
        expect(verify(*decoded) == beta, "verify gives the same beta twice");
}

}  // namespace vesk::fuzz
