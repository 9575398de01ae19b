// The miner's ristretto255 key pair, its 32-byte encodings, and the error shared with the VRF.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"

namespace vesk {

struct VrfError {
    enum class Kind { Malformed, InvalidProof };
    Kind kind;
    std::string_view what;  // Malformed: "public key", "secret key" or "proof"

    static VrfError malformed(std::string_view what) { return {Kind::Malformed, what}; }
    static VrfError invalid_proof() { return {Kind::InvalidProof, {}}; }
    // "malformed {what}" / "VRF proof verification failed"
    std::string message() const;
    // "Malformed(\"{what}\")" / "InvalidProof"
    std::string debug() const;
    bool operator==(const VrfError&) const = default;
};

using KeyBytes = std::array<std::uint8_t, 32>;

// True when `s` is the canonical encoding of a scalar: below the group order ℓ (so bit 255 is
// clear). Runs in constant time, so it also serves for secret scalars.
bool is_canonical_scalar(const KeyBytes& s);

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
    // 64 bytes of the OS random source reduced modulo the group order.
    static SecretKey generate();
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
