/*
 * Checks the VRF against published values, with proofs it makes itself, and with proofs altered on
 * purpose. The vector tests compare intermediate values as well as the final proof and output, so
 * a mismatch points at the step that broke. The fixture holds one key, alpha and proof, and its
 * tests change copies of them. Two refusals are told apart: bytes that do not decode are
 * malformed, while a proof that decodes but does not hold is invalid. Proof bytes are gamma at 0,
 * c at 32 and s at 48, 80 in all; several tests write at these offsets.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <string>

#include "crypto/keys.hpp"
#include "crypto/vectors.hpp"
#include "crypto/vrf.hpp"

namespace vesk {
namespace {

constexpr const Hash32& ORDER = test::GROUP_ORDER;

// k must not be 0: from_bytes refuses the zero scalar, and value() would then throw.
SecretKey key_of(std::uint64_t k) { return SecretKey::from_bytes(test::scalar_of(k)).value(); }

// Byte i is 7i + 1 modulo 256: 1, 8, 15 and so on, wrapping at i = 37, where 260 becomes 4. A
// shorter alpha is therefore a prefix of a longer one.
Bytes alpha_of(std::size_t len) {
    Bytes a(len);
    for (std::size_t i = 0; i < len; ++i) a[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return a;
}

TEST(VrfVector, EveryPublishedValue) {
    VESK_LOAD_VECTORS(doc, "vrf-r255.json");
    EXPECT_EQ(test::hex_bytes((*doc)["suite_string"]), Bytes(VRF_SUITE_STRING.begin(), VRF_SUITE_STRING.end()));
    const auto& vectors = (*doc)["vectors"].GetArray();
    ASSERT_GE(vectors.Size(), 1u);
    for (const auto& v : vectors) {
        const Bytes alpha = test::hex_bytes(v["alpha"]);
        auto sk = SecretKey::from_bytes(test::hex_array<32>(v["sk"]));
        ASSERT_TRUE(sk.has_value());
        const KeyBytes pk_bytes = test::hex_array<32>(v["pk"]);
        EXPECT_EQ(sk->public_key().to_bytes(), pk_bytes);

        const Hash32 h = hash_to_group(pk_bytes, alpha);
        EXPECT_EQ(h, test::hex_array<32>(v["H"]));
        EXPECT_EQ(derive_nonce(sk->scalar(), h), test::hex_array<32>(v["k"]));
        // Gamma, U and V are taken from the vectors, not from vrf_prove, so the challenge hash is
        // checked by itself before the whole proof is.
        const VrfChallenge c = derive_challenge(pk_bytes, h, test::hex_array<32>(v["gamma"]),
                                                test::hex_array<32>(v["U"]), test::hex_array<32>(v["V"]));
        EXPECT_EQ(c, test::hex_array<16>(v["c"]));
        // c is 16 bytes, so its 32 hex digits are compared with the first 32 of c_string.
        EXPECT_EQ(to_hex(c), std::string(v["c_string"].GetString()).substr(0, 32));

        const VrfProof proof = vrf_prove(*sk, alpha);
        EXPECT_EQ(proof.gamma, test::hex_array<32>(v["gamma"]));
        EXPECT_EQ(proof.c, c);
        EXPECT_EQ(proof.s, test::hex_array<32>(v["s"]));
        const VrfProofBytes pi = test::hex_array<80>(v["pi"]);
        EXPECT_EQ(proof.to_bytes(), pi);
        auto decoded = VrfProof::from_bytes(pi);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, proof);

        const VrfOutput beta = test::hex_array<64>(v["beta"]);
        EXPECT_EQ(proof_to_output(proof.gamma), beta);
        auto pk = PublicKey::from_bytes(pk_bytes);
        ASSERT_TRUE(pk.has_value());
        auto verified = vrf_verify(*pk, alpha, *decoded);
        ASSERT_TRUE(verified.has_value()) << verified.error().message();
        EXPECT_EQ(*verified, beta);
    }
}

// Calls libsodium directly and pins its map from 64 bytes to a group element. The count check
// keeps an empty list from passing with nothing compared.
TEST(VrfVector, ElementDerivation) {
    VESK_LOAD_VECTORS(doc, "ristretto255.json");
    const auto& cases = (*doc)["element_derivation"].GetArray();
    ASSERT_GT(cases.Size(), 4u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c["input"].GetString());
        const auto input = test::hex_array<64>(c["input"]);
        Hash32 out;
        crypto_core_ristretto255_from_hash(out.data(), input.data());
        EXPECT_EQ(out, test::hex_array<32>(c["output"]));
    }
}

TEST(VrfVector, InvalidEncodingsAsGammaAreMalformed) {
    VESK_LOAD_VECTORS(doc, "ristretto255.json");
    const VrfProofBytes good = vrf_prove(key_of(5), alpha_of(32)).to_bytes();
    for (const auto& entry : (*doc)["invalid_encodings"].GetArray()) {
        SCOPED_TRACE(entry["encoding"].GetString());
        VrfProofBytes bytes = good;
        const Hash32 bad = test::hex_array<32>(entry["encoding"]);
        std::copy(bad.begin(), bad.end(), bytes.begin());
        // Only gamma is replaced; c and s stay those of a good proof, so the refusal must come
        // from gamma. The second pass sets bit 255 on the same bytes.
        for (int top_bit = 0; top_bit < 2; ++top_bit) {
            SCOPED_TRACE(top_bit ? "with bit 255 set" : "as published");
            if (top_bit) bytes[31] |= 0x80;
            auto proof = VrfProof::from_bytes(bytes);
            ASSERT_FALSE(proof.has_value());
            EXPECT_EQ(proof.error().message(), "malformed proof");
        }
    }
}

class VrfProofTest : public ::testing::Test {
protected:
    // Members are initialised in the order declared: proof_ needs key_ and alpha_, and bytes_
    // needs proof_, so this order must stay.
    const SecretKey key_ = key_of(0x5eed);
    const Bytes alpha_ = alpha_of(32);
    const VrfProof proof_ = vrf_prove(key_, alpha_);
    const VrfProofBytes bytes_ = proof_.to_bytes();

    // Hands on the decoder's error unchanged, so a caller can tell bytes that did not decode from
    // a proof that vrf_verify refused.
    std::expected<VrfOutput, VrfError> verify_bytes(const VrfProofBytes& bytes) const {
        auto proof = VrfProof::from_bytes(bytes);
        if (!proof) return std::unexpected(proof.error());
        return vrf_verify(key_.public_key(), alpha_, *proof);
    }
};

TEST_F(VrfProofTest, DeterministicAndVerifies) {
    EXPECT_EQ(vrf_prove(key_, alpha_).to_bytes(), bytes_);
    auto beta = verify_bytes(bytes_);
    ASSERT_TRUE(beta.has_value());
    EXPECT_EQ(*beta, proof_to_output(proof_.gamma));
}

TEST_F(VrfProofTest, AlphaOfAnyLength) {
    // 78 and more bytes make the first hash span two SHA-512 blocks.
    for (std::size_t len : {0u, 1u, 32u, 77u, 78u, 200u, 1000u}) {
        SCOPED_TRACE("alpha length " + std::to_string(len));
        const Bytes alpha = alpha_of(len);
        const VrfProof p = vrf_prove(key_, alpha);
        auto beta = vrf_verify(key_.public_key(), alpha, p);
        ASSERT_TRUE(beta.has_value());
        EXPECT_EQ(*beta, proof_to_output(p.gamma));
        // alpha_of(32) is alpha_ itself, so at that length the two outputs are equal and the
        // inequality would fail.
        if (len != 32) {
            EXPECT_NE(*beta, *vrf_verify(key_.public_key(), alpha_, proof_));
        }
    }
}

TEST_F(VrfProofTest, OtherKeyOrAlphaFails) {
    EXPECT_EQ(vrf_verify(key_of(0x5eee).public_key(), alpha_, proof_).error(), VrfError::invalid_proof());
    for (std::size_t i : {0u, 31u}) {
        Bytes other = alpha_;
        other[i] ^= 0x01;
        EXPECT_EQ(vrf_verify(key_.public_key(), other, proof_).error(), VrfError::invalid_proof());
    }
    EXPECT_EQ(vrf_verify(key_.public_key(), Bytes(alpha_.begin(), alpha_.end() - 1), proof_).error(),
              VrfError::invalid_proof());
}

// Bytes 32 to 47 hold c. The expected error is invalid, not malformed: a flipped bit in c still
// decodes, and only verification refuses it.
TEST_F(VrfProofTest, EveryByteOfTheChallengeCounts) {
    for (std::size_t i = 32; i < 48; ++i) {
        VrfProofBytes bytes = bytes_;
        bytes[i] ^= 0x80;
        EXPECT_EQ(verify_bytes(bytes).error(), VrfError::invalid_proof()) << "byte " << i;
    }
}

TEST_F(VrfProofTest, TamperedProofs) {
    auto set_s = [](const Hash32& s) {
        // The lambda must hold its own copy of s: the parameter may refer to a temporary, such as
        // Hash32{}, that is gone before the case runs.
        return [s](VrfProofBytes& b) { std::copy(s.begin(), s.end(), b.begin() + 48); };
    };
    auto set_gamma = [](const Hash32& g) {
        return [g](VrfProofBytes& b) { std::copy(g.begin(), g.end(), b.begin()); };
    };
    Hash32 s_plus_one{}, one{1};
    // The sum is reduced modulo the group order, so it still decodes as a scalar and the refusal
    // has to come from verification.
    crypto_core_ristretto255_scalar_add(s_plus_one.data(), proof_.s.data(), one.data());
    Hash32 s_plus_order = proof_.s;  // s + ℓ, as long as that stays below 2^256
    unsigned carry = 0;
    // Adds byte by byte from the low end: 0x20 + 0xed is 0x10d, so 0x0d is stored and 1 carried.
    // As s is below ℓ, the sum is below 2ℓ, hence below 2^254, and no carry is left. It names the
    // same residue as s, so only a range check tells them apart.
    for (std::size_t i = 0; i < 32; ++i) {
        carry += s_plus_order[i] + ORDER[i];
        s_plus_order[i] = static_cast<std::uint8_t>(carry);
        carry >>= 8;
    }
    Hash32 s_top_bit = proof_.s;
    s_top_bit[31] |= 0x80;
    Hash32 all_ff{};
    all_ff.fill(0xff);
    Hash32 gamma_bit255 = proof_.gamma;
    gamma_bit255[31] |= 0x80;
    Hash32 identity_bit255{};
    identity_bit255[31] = 0x80;

    const VrfError malformed = VrfError::malformed("proof");
    const VrfError invalid = VrfError::invalid_proof();
    struct Case {
        const char* name;
        std::function<void(VrfProofBytes&)> change;
        VrfError expected;
    };
    // The expected error shows which stage refuses. Out-of-range scalars and strings that encode
    // no element stop in from_bytes; zero s and the identity, whose encoding is 32 zero bytes,
    // decode and are left to vrf_verify.
    const Case cases[] = {
        {"s + 1", set_s(s_plus_one), invalid},
        {"s = 0", set_s(Hash32{}), invalid},
        {"s = l", set_s(ORDER), malformed},
        {"s + l", set_s(s_plus_order), malformed},
        {"s with top bit", set_s(s_top_bit), malformed},
        {"s all ones", set_s(all_ff), malformed},
        {"gamma identity", set_gamma(Hash32{}), invalid},
        {"gamma no encoding", set_gamma(all_ff), malformed},
        {"gamma with bit 255", set_gamma(gamma_bit255), malformed},
        {"gamma identity with bit 255", set_gamma(identity_bit255), malformed},
        {"gamma another element", set_gamma(key_of(2).public_key().to_bytes()), invalid},
        {"all zero", [](VrfProofBytes& b) { b.fill(0); }, invalid},
        {"gamma identity, c zero",
         [](VrfProofBytes& b) { std::fill(b.begin(), b.begin() + 48, std::uint8_t{0}); }, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VrfProofBytes bytes = bytes_;
        c.change(bytes);
        auto result = verify_bytes(bytes);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected) << result.error().debug();
    }
}

TEST_F(VrfProofTest, FieldsThatDoNotDecodeNeverVerify) {
    // A proof assembled field by field skips from_bytes; verification still refuses it.
    VrfProof bad_gamma = proof_;
    bad_gamma.gamma.fill(0xff);
    // The same gamma given as bytes is malformed; here the decoder is bypassed, so vrf_verify
    // reports its own error.
    EXPECT_EQ(vrf_verify(key_.public_key(), alpha_, bad_gamma).error(), VrfError::invalid_proof());
    VrfProof gamma_bit255 = proof_;
    gamma_bit255.gamma[31] |= 0x80;
    EXPECT_EQ(vrf_verify(key_.public_key(), alpha_, gamma_bit255).error(), VrfError::invalid_proof());
    VrfProof bad_s = proof_;
    bad_s.s[31] |= 0x80;
    EXPECT_EQ(vrf_verify(key_.public_key(), alpha_, bad_s).error(), VrfError::invalid_proof());
}

// The key holder proves as vrf_prove does, but writes Γ with bit 255 set and hashes the challenge
// over those bytes. Were that string taken for Γ, the same key and alpha would have a second
// output (beta hashes Γ's bytes), a second draw of the lottery for one dataset.
TEST_F(VrfProofTest, KeyHolderCannotMakeATwinOutput) {
    const KeyBytes& x = key_.scalar();
    const KeyBytes& y = key_.public_key().to_bytes();
    const Hash32 h = hash_to_group(y, alpha_);
    VrfProof twin{};
    ASSERT_EQ(crypto_scalarmult_ristretto255(twin.gamma.data(), x.data(), h.data()), 0);
    // Shows that the steps done by hand agree with vrf_prove up to here, so the twin differs from
    // the honest proof only by what follows.
    ASSERT_EQ(twin.gamma, proof_.gamma);
    twin.gamma[31] |= 0x80;
    const Hash32 k = derive_nonce(x, h);
    Hash32 u{}, v{}, cx{};
    ASSERT_EQ(crypto_scalarmult_ristretto255_base(u.data(), k.data()), 0);
    ASSERT_EQ(crypto_scalarmult_ristretto255(v.data(), k.data(), h.data()), 0);
    twin.c = derive_challenge(y, h, twin.gamma, u, v);
    // libsodium multiplies 32-byte little-endian scalars, so the 16 bytes of c go in the low half
    // and the high half stays zero.
    Hash32 c_wide{};
    std::copy(twin.c.begin(), twin.c.end(), c_wide.begin());
    crypto_core_ristretto255_scalar_mul(cx.data(), c_wide.data(), x.data());
    // s = k + c·x modulo ℓ, the honest response for this challenge. The proof equations thus hold
    // for the element Γ, and only the encoding of gamma is left to refuse.
    crypto_core_ristretto255_scalar_add(twin.s.data(), k.data(), cx.data());

    EXPECT_EQ(VrfProof::from_bytes(twin.to_bytes()).error(), VrfError::malformed("proof"));
    EXPECT_EQ(vrf_verify(key_.public_key(), alpha_, twin).error(), VrfError::invalid_proof());
}

TEST(Vrf, KeysAtTheEdgesProveAndVerify) {
    KeyBytes order_minus_one = ORDER;
    // The low byte is 0xed, so it becomes 0xec without a borrow, giving ℓ - 1, the largest valid
    // scalar.
    order_minus_one[0] -= 1;
    WideBytes wide;
    wide.fill(0xff);  // a key made as new ones are, from 64 bytes reduced
    for (const SecretKey& key : {key_of(1), SecretKey::from_bytes(order_minus_one).value(), SecretKey::from_wide(wide).value()}) {
        const Bytes alpha = alpha_of(32);
        auto beta = vrf_verify(key.public_key(), alpha, vrf_prove(key, alpha));
        EXPECT_TRUE(beta.has_value());
    }
}

}  // namespace
}  // namespace vesk
