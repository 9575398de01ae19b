/*
 * Checks that keys are accepted only in their one canonical encoding and that secret and public
 * keys agree. Published ristretto255 vectors give the multiples of the generator and the encodings
 * to refuse, while the boundary cases are built by hand around the group order, bit 255 and the
 * field prime. Byte strings go through from_bytes, which gives either a key or a VrfError, and
 * accepted keys must give the same bytes back. Scalars and points are little-endian, so byte 0 is
 * the lowest and bit 255 is the top bit of byte 31.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "crypto/keys.hpp"
#include "crypto/vectors.hpp"

namespace vesk {
namespace {

constexpr const Hash32& ORDER = test::GROUP_ORDER;

using test::scalar_of;

// Changes only the lowest byte, which is 0xed in the order: order_plus(-1) starts with 0xec and
// order_plus(1) with 0xee.
KeyBytes order_plus(int delta) {
    KeyBytes out = ORDER;
    out[0] = static_cast<std::uint8_t>(out[0] + delta);  // no carry for |delta| < 0x12
    return out;
}

// message() is the plain text, while debug() names the variant and quotes its argument. Both are
// compared letter by letter, so any rewording has to be made here too.
TEST(VrfError, Texts) {
    EXPECT_EQ(VrfError::malformed("public key").message(), "malformed public key");
    EXPECT_EQ(VrfError::malformed("secret key").message(), "malformed secret key");
    EXPECT_EQ(VrfError::malformed("proof").message(), "malformed proof");
    EXPECT_EQ(VrfError::malformed("secret key").debug(), "Malformed(\"secret key\")");
    EXPECT_EQ(VrfError::invalid_proof().message(), "VRF proof verification failed");
    EXPECT_EQ(VrfError::invalid_proof().debug(), "InvalidProof");
}

TEST(Keys, MultiplesOfTheGenerator) {
    VESK_LOAD_VECTORS(doc, "ristretto255.json");
    const auto& multiples = (*doc)["multiples_of_generator"].GetArray();
    // Fixes the count first, since an empty array would let the loop pass without checking
    // anything.
    ASSERT_EQ(multiples.Size(), 16u);
    for (std::uint64_t k = 0; k < multiples.Size(); ++k) {
        SCOPED_TRACE("k = " + std::to_string(k));
        const KeyBytes expected = test::hex_array<32>(multiples[k]);
        // The position in the array is the scalar, so entry k must be the public key of secret k.
        // The same entry is also decoded directly, which tests both ways to a PublicKey against
        // each other.
        auto sk = SecretKey::from_bytes(scalar_of(k));
        auto pk = PublicKey::from_bytes(expected);
        if (k == 0) {
            // The identity: zero secret and its 32 zero-byte public encoding are both refused.
            EXPECT_EQ(sk.error(), VrfError::malformed("secret key"));
            EXPECT_EQ(pk.error(), VrfError::malformed("public key"));
            continue;
        }
        ASSERT_TRUE(sk.has_value());
        EXPECT_EQ(sk->public_key().to_bytes(), expected);
        // The secret comes back as it went in, neither reduced nor clamped.
        EXPECT_EQ(sk->to_bytes(), scalar_of(k));
        ASSERT_TRUE(pk.has_value());
        EXPECT_EQ(*pk, sk->public_key());
    }
}

TEST(Keys, InvalidEncodingsAreNoPublicKey) {
    VESK_LOAD_VECTORS(doc, "ristretto255.json");
    const auto& invalid = (*doc)["invalid_encodings"].GetArray();
    ASSERT_EQ(invalid.Size(), 29u);
    for (const auto& entry : invalid) {
        SCOPED_TRACE(std::string(entry["reason"].GetString()) + ": " + entry["encoding"].GetString());
        KeyBytes bytes = test::hex_array<32>(entry["encoding"]);
        // The order matters: the published bytes are tried first, then bit 255 is set in the same
        // array and not cleared again. An entry that has the bit already is simply tried twice.
        for (int top_bit = 0; top_bit < 2; ++top_bit) {
            SCOPED_TRACE(top_bit ? "with bit 255 set" : "as published");
            if (top_bit) bytes[31] |= 0x80;
            EXPECT_FALSE(is_canonical_point(bytes));
            auto pk = PublicKey::from_bytes(bytes);
            ASSERT_FALSE(pk.has_value());
            EXPECT_EQ(pk.error().message(), "malformed public key");
        }
    }
}

// An encoding is a number below 2^255 - 19: bit 255 set makes any string no encoding at all,
// even where the other 255 bits spell a valid element (the library alone would take it as a
// second spelling of that element).
TEST(Keys, Bit255IsNoEncoding) {
    // Takes its argument by value, so the plain encoding remains usable for the row before it.
    const auto with_bit255 = [](KeyBytes b) {
        b[31] |= 0x80;
        return b;
    };
    // Both results are used without a check, which holds because 1 and 0x1234567 are nonzero and
    // far below the group order.
    const KeyBytes generator = SecretKey::from_bytes(scalar_of(1))->public_key().to_bytes();
    const KeyBytes some_key = SecretKey::from_bytes(scalar_of(0x1234567))->public_key().to_bytes();
    KeyBytes all_ones{};
    all_ones.fill(0xff);
    struct Case {
        const char* name;
        KeyBytes bytes;
        // The two flags differ only for the identity: it is a canonical point, yet no public key,
        // because it belongs to the secret zero.
        bool element;  // a canonical encoding of some element
        bool key;      // and a valid public key
    };
    const Case cases[] = {
        {"identity", KeyBytes{}, true, false},
        {"identity with bit 255", with_bit255(KeyBytes{}), false, false},
        {"generator", generator, true, true},
        {"generator with bit 255", with_bit255(generator), false, false},
        {"a key", some_key, true, true},
        {"a key with bit 255", with_bit255(some_key), false, false},
        {"all ones", all_ones, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_canonical_point(c.bytes), c.element);
        auto pk = PublicKey::from_bytes(c.bytes);
        EXPECT_EQ(pk.has_value(), c.key);
        if (!pk) {
            EXPECT_EQ(pk.error(), VrfError::malformed("public key"));
        }
    }
}

TEST(Keys, SecretKeyEncodings) {
    KeyBytes one_bit255 = scalar_of(1);
    one_bit255[31] |= 0x80;  // 1 + 2^255: reduces to 1 if the top bit were ignored
    KeyBytes all_ones{};
    all_ones.fill(0xff);
    // Bit 255 is clear here, so a check of the top bit alone would let it pass; it must fail
    // because it exceeds the order, which is near 2^252.
    KeyBytes below_bit255 = all_ones;
    below_bit255[31] = 0x7f;
    // The reverse case: without the top bit this is the largest valid secret, so only bit 255 can
    // be the reason for refusal.
    KeyBytes order_bit255 = order_plus(-1);
    order_bit255[31] |= 0x80;

    struct Case {
        const char* name;
        KeyBytes bytes;
        bool valid;
    };
    // Valid secrets run from 1 to l - 1. The rows sit on both sides of each end, so an off-by-one
    // in the comparison shows.
    const Case cases[] = {
        {"zero", KeyBytes{}, false},
        {"one", scalar_of(1), true},
        {"l - 1", order_plus(-1), true},
        {"l", ORDER, false},
        {"l + 1", order_plus(1), false},
        {"2^255 - 1", below_bit255, false},
        {"1 with bit 255", one_bit255, false},
        {"l - 1 with bit 255", order_bit255, false},
        {"all ones", all_ones, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sk = SecretKey::from_bytes(c.bytes);
        EXPECT_EQ(sk.has_value(), c.valid);
        if (sk) {
            EXPECT_EQ(sk->to_bytes(), c.bytes);
            // A nonzero secret below the prime order never gives the identity, so its public key
            // must decode again.
            EXPECT_TRUE(PublicKey::from_bytes(sk->public_key().to_bytes()).has_value());
        } else {
            EXPECT_EQ(sk.error().message(), "malformed secret key");
        }
    }
}

// The order times the generator is the identity, so (l - 1) times the generator must equal its
// negation.
TEST(Keys, OneAndOrderMinusOneGiveTheGeneratorAndItsNegation) {
    static constexpr KeyBytes generator = {0xe2, 0xf2, 0xae, 0x0a, 0x6a, 0xbc, 0x4e, 0x71, 0xa8, 0x84, 0xa9,
                                           0x61, 0xc5, 0x00, 0x51, 0x5f, 0x58, 0xe3, 0x0b, 0x6a, 0xa5, 0x82,
                                           0xdd, 0x8d, 0xb6, 0xa6, 0x59, 0x45, 0xe0, 0x8d, 0x2d, 0x76};
    auto one = SecretKey::from_bytes(scalar_of(1));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->public_key().to_bytes(), generator);

    KeyBytes identity{}, negated{};
    // Computes the negation as identity minus generator, through libsodium directly and without
    // SecretKey, so the expected value doesn't depend on the code under test. The call returns 0
    // when both inputs are valid points.
    ASSERT_EQ(crypto_core_ristretto255_sub(negated.data(), identity.data(), generator.data()), 0);
    auto minus_one = SecretKey::from_bytes(order_plus(-1));
    ASSERT_TRUE(minus_one.has_value());
    EXPECT_EQ(minus_one->public_key().to_bytes(), negated);
}

TEST(Keys, PublicKeyKeepsItsBytes) {
    auto sk = SecretKey::from_bytes(scalar_of(0x1234567));
    ASSERT_TRUE(sk.has_value());
    const KeyBytes bytes = sk->public_key().to_bytes();
    auto pk = PublicKey::from_bytes(bytes);
    ASSERT_TRUE(pk.has_value());
    EXPECT_EQ(pk->to_bytes(), bytes);

    // Non-canonical field element: p = 2^255 - 19 itself, and 2^255 - 1.
    KeyBytes p{};
    // Little-endian p is 0xed, thirty bytes of 0xff, then 0x7f: 2^255 - 1 less 18, and 0xff - 18 =
    // 0xed. Modulo p it equals 0, so a decoder that reduced it would read a second spelling of the
    // identity.
    p.fill(0xff);
    p[0] = 0xed;
    p[31] = 0x7f;
    EXPECT_EQ(PublicKey::from_bytes(p).error(), VrfError::malformed("public key"));
    // Now 2^255 - 1, which would reduce to 18. It has to be refused for its size, before any
    // reduction.
    p[0] = 0xff;
    EXPECT_EQ(PublicKey::from_bytes(p).error(), VrfError::malformed("public key"));
}

}  // namespace
}  // namespace vesk
