// The miner's ristretto255 key pair and its 32-byte encodings. Decoding fails with the VRF's error.
#pragma once

#include <array>
#include <expected>

#include "crypto/bytes.hpp"
#include "crypto/vrf_error.hpp"

namespace vesk {

using KeyBytes = std::array<std::uint8_t, 32>;
// 64 uniformly random bytes, reduced modulo ℓ into a secret scalar.
using WideBytes = std::array<std::uint8_t, 64>;

// True when `s` is the canonical encoding of a scalar: below the group order ℓ (so bit 255 is
// clear). Runs in constant time, so it also serves for secret scalars.
bool is_canonical_scalar(const KeyBytes& s);

// True when `p` is the canonical encoding of a ristretto255 element, the identity (32 zero
// bytes) included. The encoding is a number below 2^255 − 19, so a string with bit 255 set is
// none, whatever its other bits: libsodium 1.0.18 ignores that bit and would take such a string
// as a second spelling of the element, so it is refused here before libsodium sees it. Every
// element read from outside goes through this check.
bool is_canonical_point(const KeyBytes& p);

class PublicKey {
public:
    // Refuses non-canonical encodings, strings that are no encoding, and the identity.
    static std::expected<PublicKey, VrfError> from_bytes(const KeyBytes& bytes);
    // The canonical encoding, kept as given (never re-encoded).
    const KeyBytes& to_bytes() const { return bytes_; }
    bool operator==(const PublicKey&) const = default;

private:
    friend class SecretKey;
    explicit PublicKey(const KeyBytes& bytes) : bytes_(bytes) {}
    KeyBytes bytes_;
};

// The secret scalar x (never zero) with its public key x·B. Wiped when dropped.
class SecretKey {
public:
    // The key of `wide` read as a little-endian 512-bit number reduced modulo ℓ: a new key from
    // 64 uniformly random bytes. Malformed "secret key" when that is zero.
    static std::expected<SecretKey, VrfError> from_wide(const WideBytes& wide);
    // Accepts only a canonical, non-zero scalar; no branch on the secret bytes.
    static std::expected<SecretKey, VrfError> from_bytes(const KeyBytes& bytes);

    SecretKey(const SecretKey&) = default;
    SecretKey& operator=(const SecretKey&) = default;
    ~SecretKey();

    // The 32-byte little-endian encoding of x. The caller owns (and should wipe) the copy.
    KeyBytes to_bytes() const { return scalar_; }
    const PublicKey& public_key() const { return public_key_; }
    // The scalar itself, for the VRF.
    const KeyBytes& scalar() const { return scalar_; }

private:
    SecretKey(const KeyBytes& scalar, const PublicKey& pk) : scalar_(scalar), public_key_(pk) {}
    KeyBytes scalar_;
    PublicKey public_key_;
};

}  // namespace vesk
