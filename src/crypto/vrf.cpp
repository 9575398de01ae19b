#include "crypto/vrf.hpp"

#include <sodium.h>

#include <cstring>

namespace vesk {

namespace {
constexpr std::uint8_t DOMAIN_HASH_TO_GROUP = 0x82;
constexpr std::uint8_t DOMAIN_NONCE = 0x81;
constexpr std::uint8_t DOMAIN_CHALLENGE = 0x02;
constexpr std::uint8_t DOMAIN_OUTPUT = 0x03;
constexpr std::uint8_t TRAILER = 0x00;

using Sha512 = std::array<std::uint8_t, 64>;

// SHA-512 state that starts with the suite string and one domain byte.
struct SuiteHash {
    crypto_hash_sha512_state state;

    explicit SuiteHash(std::uint8_t domain) {
        crypto_hash_sha512_init(&state);
        update(VRF_SUITE_STRING);
        update({&domain, 1});
    }
    ~SuiteHash() { sodium_memzero(&state, sizeof state); }
    SuiteHash(const SuiteHash&) = delete;
    SuiteHash& operator=(const SuiteHash&) = delete;

    void update(ByteView bytes) { crypto_hash_sha512_update(&state, bytes.data(), bytes.size()); }
    void finish(Sha512& out) { crypto_hash_sha512_final(&state, out.data()); }
};

// n·P for an encoding P that is known to decode. libsodium returns -1 when the product is the
// identity, whose encoding (32 zero bytes) it has written by then: a valid result here. The
// return value is not looked at, so nothing branches on the product of a secret scalar.
Hash32 mul(const Hash32& n, const Hash32& p) {
    Hash32 out{};
    [[maybe_unused]] const int identity = crypto_scalarmult_ristretto255(out.data(), n.data(), p.data());
    return out;
}

// n·B, with the identity (n = 0) as 32 zero bytes, as above.
Hash32 mul_base(const Hash32& n) {
    Hash32 out{};
    (void)crypto_scalarmult_ristretto255_base(out.data(), n.data());
    return out;
}

// a − b. libsodium decodes the identity like any other element, so this fails only for an
// operand that is no encoding at all, which the callers never pass; `ok` is cleared if it does.
Hash32 sub(const Hash32& a, const Hash32& b, bool& ok) {
    Hash32 out{};
    if (crypto_core_ristretto255_sub(out.data(), a.data(), b.data()) != 0) ok = false;
    return out;
}

// The 16-byte challenge as a 32-byte scalar encoding.
Hash32 widen(const VrfChallenge& c) {
    Hash32 out{};
    std::memcpy(out.data(), c.data(), c.size());
    return out;
}
}  // namespace

std::string VrfError::message() const {
    if (kind == Kind::InvalidProof) return "VRF proof verification failed";
    return "malformed " + std::string(what);
}

std::string VrfError::debug() const {
    if (kind == Kind::InvalidProof) return "InvalidProof";
    return "Malformed(\"" + std::string(what) + "\")";
}

VrfProofBytes VrfProof::to_bytes() const {
    VrfProofBytes out;
    std::memcpy(out.data(), gamma.data(), 32);
    std::memcpy(out.data() + 32, c.data(), 16);
    std::memcpy(out.data() + 48, s.data(), 32);
    return out;
}

std::expected<VrfProof, VrfError> VrfProof::from_bytes(const VrfProofBytes& bytes) {
    VrfProof proof;
    std::memcpy(proof.gamma.data(), bytes.data(), 32);
    std::memcpy(proof.c.data(), bytes.data() + 32, 16);
    std::memcpy(proof.s.data(), bytes.data() + 48, 32);
    if (!is_canonical_point(proof.gamma) || !is_canonical_scalar(proof.s))
        return std::unexpected(VrfError::malformed("proof"));
    return proof;
}

Hash32 hash_to_group(const KeyBytes& pk_bytes, ByteView alpha) {
    SuiteHash h(DOMAIN_HASH_TO_GROUP);
    h.update(pk_bytes);
    h.update(alpha);
    Sha512 digest;
    h.finish(digest);
    Hash32 point;
    crypto_core_ristretto255_from_hash(point.data(), digest.data());
    return point;
}

Hash32 derive_nonce(const KeyBytes& x, const Hash32& h_point) {
    SuiteHash h(DOMAIN_NONCE);
    h.update(x);
    h.update(h_point);
    Sha512 digest;
    h.finish(digest);
    Hash32 k;
    crypto_core_ristretto255_scalar_reduce(k.data(), digest.data());
    sodium_memzero(digest.data(), digest.size());
    return k;
}

VrfChallenge derive_challenge(const Hash32& p1, const Hash32& p2, const Hash32& p3, const Hash32& p4,
                              const Hash32& p5) {
    SuiteHash h(DOMAIN_CHALLENGE);
    for (const Hash32* p : {&p1, &p2, &p3, &p4, &p5}) h.update(*p);
    h.update({&TRAILER, 1});
    Sha512 digest;
    h.finish(digest);
    VrfChallenge c;
    std::memcpy(c.data(), digest.data(), c.size());
    return c;
}

VrfOutput proof_to_output(const Hash32& gamma) {
    SuiteHash h(DOMAIN_OUTPUT);
    h.update(gamma);
    h.update({&TRAILER, 1});
    VrfOutput beta;
    h.finish(beta);
    return beta;
}

VrfProof vrf_prove(const SecretKey& key, ByteView alpha) {
    const KeyBytes& x = key.scalar();
    const KeyBytes& y = key.public_key().to_bytes();

    const Hash32 h = hash_to_group(y, alpha);
    const Hash32 gamma = mul(x, h);
    Hash32 k = derive_nonce(x, h);
    const Hash32 u = mul_base(k);
    const Hash32 v = mul(k, h);
    const VrfChallenge c = derive_challenge(y, h, gamma, u, v);

    Hash32 cx;
    crypto_core_ristretto255_scalar_mul(cx.data(), widen(c).data(), x.data());
    VrfProof proof{gamma, c, {}};
    crypto_core_ristretto255_scalar_add(proof.s.data(), k.data(), cx.data());
    sodium_memzero(k.data(), k.size());
    sodium_memzero(cx.data(), cx.size());
    return proof;
}

std::expected<VrfOutput, VrfError> vrf_verify(const PublicKey& key, ByteView alpha, const VrfProof& proof) {
    // A proof built field by field may hold what from_bytes refuses; such a proof cannot be valid.
    if (!is_canonical_point(proof.gamma) || !is_canonical_scalar(proof.s))
        return std::unexpected(VrfError::invalid_proof());

    const KeyBytes& y = key.to_bytes();
    const Hash32 c = widen(proof.c);
    const Hash32 h = hash_to_group(y, alpha);
    bool ok = true;
    const Hash32 u = sub(mul_base(proof.s), mul(c, y), ok);
    const Hash32 v = sub(mul(proof.s, h), mul(c, proof.gamma), ok);
    const VrfChallenge c_prime = derive_challenge(y, h, proof.gamma, u, v);
    const VrfOutput beta = proof_to_output(proof.gamma);

    if (sodium_memcmp(c_prime.data(), proof.c.data(), c_prime.size()) != 0 || !ok)
        return std::unexpected(VrfError::invalid_proof());
    return beta;
}

}  // namespace vesk
