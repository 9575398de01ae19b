#include "crypto/keys.hpp"

#include <sodium.h>

#include <cstdlib>

#include "crypto/ct.hpp"

namespace vesk {

namespace {
// libsodium is initialised once, as the program starts: every part of this library that calls
// libsodium links this file. sodium_init fails only when the random source is unusable.
[[maybe_unused]] const bool SODIUM_READY = [] {
    if (sodium_init() < 0) std::abort();
    return true;
}();

// The group order ℓ = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr KeyBytes GROUP_ORDER = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                  0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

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

// x·B, the public key of a scalar below ℓ, declassified: a public key is public by design. The
// identity, which x = 0 gives, encodes as 32 zero bytes; libsodium then also returns -1, which
// says nothing more.
KeyBytes public_of(const KeyBytes& x) {
    KeyBytes y;
    (void)crypto_scalarmult_ristretto255_base(y.data(), x.data());
    ct::declassify(y);
    return y;
}
}  // namespace

bool is_canonical_scalar(const KeyBytes& s) { return below_order(s) == 1; }

bool is_canonical_point(const KeyBytes& p) {
    return (p[31] & 0x80) == 0 && crypto_core_ristretto255_is_valid_point(p.data()) == 1;
}

std::expected<PublicKey, VrfError> PublicKey::from_bytes(const KeyBytes& bytes) {
    // With one encoding per element, the identity is exactly the zero string.
    if (!is_canonical_point(bytes) || sodium_is_zero(bytes.data(), bytes.size()))
        return std::unexpected(VrfError::malformed("public key"));
    return PublicKey(bytes);
}

SecretKey::~SecretKey() { sodium_memzero(scalar_.data(), scalar_.size()); }

std::expected<SecretKey, VrfError> SecretKey::from_wide(const WideBytes& wide) {
    KeyBytes x;
    crypto_core_ristretto255_scalar_reduce(x.data(), wide.data());
    const KeyBytes y = public_of(x);
    std::expected<SecretKey, VrfError> key = std::unexpected(VrfError::malformed("secret key"));
    if (!sodium_is_zero(y.data(), y.size())) key = SecretKey(x, PublicKey(y));
    sodium_memzero(x.data(), x.size());
    return key;
}

std::expected<SecretKey, VrfError> SecretKey::from_bytes(const KeyBytes& bytes) {
    const std::uint8_t canonical = below_order(bytes);
    const auto mask = static_cast<std::uint8_t>(-canonical);  // 0xff when canonical, else 0
    KeyBytes x;
    for (std::size_t i = 0; i < 32; ++i) x[i] = bytes[i] & mask;

    // Always carried out, so valid and invalid input cost the same; a zero scalar gives the
    // identity.
    const KeyBytes y = public_of(x);
    auto valid = static_cast<std::uint8_t>(canonical & (1 - sodium_is_zero(y.data(), y.size())));
    ct::declassify(valid);  // the caller learns it anyway

    std::expected<SecretKey, VrfError> key = std::unexpected(VrfError::malformed("secret key"));
    if (valid == 1) key = SecretKey(x, PublicKey(y));
    sodium_memzero(x.data(), x.size());
    return key;
}

}  // namespace vesk
