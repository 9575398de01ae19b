// ECVRF over ristretto255 with SHA-512 as C2SP vrf-r255 defines it: 80-byte proofs, 64-byte output.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "crypto/bytes.hpp"
#include "crypto/keys.hpp"
#include "crypto/vrf_error.hpp"

namespace vesk {

// 0xFF followed by "c2sp.org/vrf-r255".
inline constexpr std::array<std::uint8_t, 18> VRF_SUITE_STRING = {
    0xFF, 'c', '2', 's', 'p', '.', 'o', 'r', 'g', '/', 'v', 'r', 'f', '-', 'r', '2', '5', '5'};

using VrfOutput = std::array<std::uint8_t, 64>;
using VrfChallenge = std::array<std::uint8_t, 16>;
using VrfProofBytes = std::array<std::uint8_t, 80>;

struct VrfProof {
    Hash32 gamma;    // enc(Γ)
    VrfChallenge c;  // as stored
    Hash32 s;        // canonical scalar

    VrfProofBytes to_bytes() const;
    // Γ must decode (the identity is accepted) and s must be canonical; else Malformed "proof".
    static std::expected<VrfProof, VrfError> from_bytes(const VrfProofBytes& bytes);
    bool operator==(const VrfProof&) const = default;
};

// H = element derived from SHA-512(suite || 0x82 || pk bytes || alpha); returns enc(H).
Hash32 hash_to_group(const KeyBytes& pk_bytes, ByteView alpha);
// k = SHA-512(suite || 0x81 || enc(x) || enc(H)) mod ℓ; returns enc(k).
Hash32 derive_nonce(const KeyBytes& x, const Hash32& h_point);
// First 16 bytes of SHA-512(suite || 0x02 || P1..P5 || 0x00).
VrfChallenge derive_challenge(const Hash32& p1, const Hash32& p2, const Hash32& p3, const Hash32& p4,
                              const Hash32& p5);
// SHA-512(suite || 0x03 || enc(Γ) || 0x00).
VrfOutput proof_to_output(const Hash32& gamma);

VrfProof vrf_prove(const SecretKey& key, ByteView alpha);
// Returns beta, or InvalidProof. The challenge comparison runs in constant time.
std::expected<VrfOutput, VrfError> vrf_verify(const PublicKey& key, ByteView alpha, const VrfProof& proof);

}  // namespace vesk
