#include "crypto/keys.hpp"

#include <sodium.h>

#include <cstdlib>

#include "platform/random.hpp"

namespace vesk {

namespace {
// The group order ℓ = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr KeyBytes GROUP_ORDER = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

void ensure_sodium() {
    // Idempotent and thread safe; it fails only when the random source is unusable.
    if (sodium_init() < 0) std::abort();
}

// 1 when `s` is below ℓ, else 0: the full borrow chain of s − ℓ whatever the bytes are, with
// no branch and no early exit.
std::uint8_t below_order(const KeyBytes& s) {
    unsigned borrow = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        unsigned diff = static_cast<unsigned>(s[i]) - GROUP_ORDER[i] - borrow;
        borrow = (diff >> 8) & 1;
    }
    return static_cast<std::uint8_t>(borrow);
}
}  // namespace

bool is_canonical_scalar(const KeyBytes& s) { return below_order(s) == 1; }

std::string VrfError::message() const {
    if (kind == Kind::InvalidProof) return "VRF proof verification failed";
    return "malformed " + std::string(what);
}

std::string VrfError::debug() const {
    if (kind == Kind::InvalidProof) return "InvalidProof";
    return "Malformed(\"" + std::string(what) + "\")";
}

std::expected<PublicKey, VrfError> PublicKey::from_bytes(const KeyBytes& bytes) {
    ensure_sodium();
    if (crypto_core_ristretto255_is_valid_point(bytes.data()) != 1 || sodium_is_zero(bytes.data(), bytes.size()))
        return std::unexpected(VrfError::malformed("public key"));
    return PublicKey(bytes);
}

SecretKey::~SecretKey() { sodium_memzero(scalar_.data(), scalar_.size()); }

SecretKey SecretKey::generate() {
    ensure_sodium();
    std::array<std::uint8_t, 64> wide;
    platform::fill_random(wide);
    KeyBytes x;
    crypto_core_ristretto255_scalar_reduce(x.data(), wide.data());
    sodium_memzero(wide.data(), wide.size());

    KeyBytes y;
    // Returns -1 (and writes the identity) only for x = 0; the zero check below covers it.
    (void)crypto_scalarmult_ristretto255_base(y.data(), x.data());
    // x = 0 has probability about 2^-252: a broken random source, not a recoverable error.
    if (sodium_is_zero(y.data(), y.size())) std::abort();
    SecretKey key(x, PublicKey(y));
    sodium_memzero(x.data(), x.size());
    return key;
}

std::expected<SecretKey, VrfError> SecretKey::from_bytes(const KeyBytes& bytes) {
    ensure_sodium();
    const std::uint8_t canonical = below_order(bytes);
    const auto mask = static_cast<std::uint8_t>(-canonical);  // 0xff when canonical, else 0
    KeyBytes x;
    for (std::size_t i = 0; i < 32; ++i) x[i] = bytes[i] & mask;

    // Always carried out, so valid and invalid input cost the same. A zero scalar gives the
    // identity, which encodes as 32 zero bytes (and makes the call return -1).
    KeyBytes y;
    (void)crypto_scalarmult_ristretto255_base(y.data(), x.data());
    const auto nonzero = static_cast<std::uint8_t>(1 - sodium_is_zero(y.data(), y.size()));

    if ((canonical & nonzero) != 1) {
        sodium_memzero(x.data(), x.size());
        return std::unexpected(VrfError::malformed("secret key"));
    }
    SecretKey key(x, PublicKey(y));
    sodium_memzero(x.data(), x.size());
    return key;
}

}  // namespace vesk
