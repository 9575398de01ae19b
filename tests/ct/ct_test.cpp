// The constant-time check, run under valgrind memcheck (see CMakeLists.txt). Secret bytes (the
// secret key in every form it takes, and so the VRF nonce derived from it) are marked undefined;
// memcheck then reports every branch, memory index or conditional move that depends on them in
// the code under test. What is public by design (a finished proof, a written file's public part)
// is marked defined here before the test looks at it; the library itself declassifies a key's
// validity and its public key.
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/keys.hpp"
#include "crypto/vrf.hpp"
#include "miner/identity.hpp"

namespace vesk {
namespace {

void make_secret(void* data, std::size_t size) { (void)VALGRIND_MAKE_MEM_UNDEFINED(data, size); }
void make_public(const void* data, std::size_t size) { (void)VALGRIND_MAKE_MEM_DEFINED(data, size); }

// True when every byte still depends on the secret: memcheck holds some of its bits undefined
// (it may know bits that are the same for every secret, such as the top bit of a hex digit).
bool all_secret(const void* data, std::size_t size) {
    std::vector<std::uint8_t> vbits(size);
    if (VALGRIND_GET_VBITS(data, vbits.data(), size) != 1) return false;
    for (std::uint8_t v : vbits)
        if (v == 0) return false;
    return true;
}

// A valid secret scalar (below 2^252, so below ℓ), written with digits of both cases.
constexpr const char* SECRET_HEX = "9A3f0c7e51B2d84604aE9c1f37b5D2e8c06a4F93d1e7b2580cA6f49e3D71b20f";

KeyBytes scalar_bytes() {
    KeyBytes x;
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = from_hex(SECRET_HEX).value()[i];
    return x;
}

// The key of SECRET_HEX decoded with nothing marked, to compare public results with.
SecretKey reference_key() { return SecretKey::from_bytes(scalar_bytes()).value(); }

TEST(ConstantTime, RunsUnderMemcheck) {
    ASSERT_TRUE(RUNNING_ON_VALGRIND) << "run it through ctest, which starts it under valgrind memcheck";
}

TEST(ConstantTime, ReadingTheSecretKeyFromHex) {
    std::string hex = SECRET_HEX;
    make_secret(hex.data(), hex.size());
    auto key = miner::identity_key(miner::Identity(hex, "not looked at"));
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(all_secret(key->scalar().data(), 32));
    EXPECT_EQ(key->public_key(), reference_key().public_key());
}

// Valid and refused encodings take the same path; only the verdict is public.
TEST(ConstantTime, DecodingSecretKeys) {
    KeyBytes order = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    KeyBytes top_bit = scalar_bytes();
    top_bit[31] |= 0x80;
    const struct {
        const char* name;
        KeyBytes bytes;
        bool valid;
    } cases[] = {{"valid", scalar_bytes(), true}, {"zero", {}, false}, {"group order", order, false},
                 {"bit 255", top_bit, false}};
    for (auto c : cases) {
        make_secret(c.bytes.data(), c.bytes.size());
        auto key = SecretKey::from_bytes(c.bytes);
        EXPECT_EQ(key.has_value(), c.valid) << c.name;
        if (key) {
            EXPECT_TRUE(all_secret(key->scalar().data(), 32)) << c.name;
        }
    }
}

TEST(ConstantTime, KeyGenerationReduction) {
    WideBytes wide;
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint8_t>(0xa5 ^ (i * 37));
    make_secret(wide.data(), wide.size());
    auto key = SecretKey::from_wide(wide);
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(all_secret(key->scalar().data(), 32));
}

TEST(ConstantTime, VrfProving) {
    KeyBytes x = scalar_bytes();
    make_secret(x.data(), x.size());
    const SecretKey key = SecretKey::from_bytes(x).value();
    const std::array<std::uint8_t, 32> alpha{7, 7, 7};

    // The nonce comes from the secret scalar, so it is secret throughout the proving below.
    const Hash32 h = hash_to_group(key.public_key().to_bytes(), alpha);
    const Hash32 nonce = derive_nonce(key.scalar(), h);
    EXPECT_TRUE(all_secret(nonce.data(), nonce.size()));

    VrfProof proof = vrf_prove(key, alpha);
    make_public(&proof, sizeof proof);  // the finished proof is published
    EXPECT_EQ(proof, vrf_prove(reference_key(), alpha));
    EXPECT_TRUE(vrf_verify(key.public_key(), alpha, proof).has_value());
}

TEST(ConstantTime, WritingTheIdentity) {
    KeyBytes x = scalar_bytes();
    make_secret(x.data(), x.size());
    const SecretKey key = SecretKey::from_bytes(x).value();

    std::string text = miner::serialize_identity(miner::Identity::of(key));
    ASSERT_EQ(text.size(), 154u);
    EXPECT_TRUE(all_secret(text.data() + 11, 64));  // the sk digits, after {\n  "sk": "
    make_public(text.data(), text.size());          // what the file holds, to compare
    EXPECT_EQ(text, miner::serialize_identity(miner::Identity::of(reference_key())));
}

}  // namespace
}  // namespace vesk
