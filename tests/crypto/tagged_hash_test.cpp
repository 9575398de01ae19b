/*
 * Checks the tagged hash down to its bytes: a tag used as the BLAKE3 derive_key context, over
 * parts that each follow their own length. Published vectors pin the plain derive_key mode, and
 * framed() spells out the framing independently. The fixed layouts are then compared with both, so
 * a layout, the general hash and the library must agree. Tag sizes, the chain identifier and the
 * hex helpers are covered as well.
 */
#include <blake3.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/tagged_hash.hpp"
#include "support/vectors.hpp"

namespace vesk {
namespace {

std::string hex_of(const Hash32& h) { return to_hex(h); }

// Puts the length of each part before it as eight little-endian bytes: "ab" and "c" become 02,
// seven zeros, 61 62, then 01, seven zeros, 63. An empty list gives no bytes.
Bytes framed(std::initializer_list<ByteView> parts) {
    Bytes m;
    for (ByteView p : parts) {
        for (std::uint8_t byte : le64(p.size())) m.push_back(byte);
        for (std::uint8_t byte : p) m.push_back(byte);
    }
    return m;
}

// Plain BLAKE3 derive_key through the library's public interface.
Bytes derive_key(std::string_view context, ByteView material, std::size_t out_len) {
    blake3_hasher h;
    // The raw form takes the context's length, which a string_view needs because it may not end in
    // a zero byte.
    blake3_hasher_init_derive_key_raw(&h, context.data(), context.size());
    blake3_hasher_update(&h, material.data(), material.size());
    Bytes out(out_len);
    blake3_hasher_finalize(&h, out.data(), out.size());
    return out;
}

TEST(Blake3, DeriveKeyVectors) {
    VESK_LOAD_VECTORS(doc, "blake3-derive-key.json");
    std::string context = (*doc)["context_string"].GetString();
    // The first case must be the one with empty input, since the last check of this test compares
    // it with a hash of no parts.
    const auto& cases = (*doc)["cases"].GetArray();
    ASSERT_EQ(cases.Size(), 35u);
    for (const auto& c : cases) {
        std::size_t len = c["input_len"].GetUint64();
        std::string expected = c["derive_key"].GetString();
        Bytes input(len);
        // Input bytes count from 0 to 250 and start again, so byte 251 is 0.
        for (std::size_t i = 0; i < len; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
        SCOPED_TRACE("input_len " + std::to_string(len));
        // Asks for as many bytes as the vector lists, two hex digits to a byte, which also tests
        // output beyond 32 bytes where the vector is longer.
        EXPECT_EQ(to_hex(derive_key(context, input, expected.size() / 2)), expected);
    }
    // No parts at all is empty key material.
    EXPECT_EQ(hex_of(tagged_hash(context, {})), std::string(cases[0]["derive_key"].GetString()).substr(0, 64));
}

TEST(TaggedHash, KeyMaterialIsLengthFramed) {
    std::string_view tag = TAG_SEED;
    // Parts ["abc"] hash the 11 bytes 03 00 .. 00 'a' 'b' 'c'.
    const std::uint8_t abc_material[] = {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    Bytes expected = derive_key(tag, abc_material, 32);
    EXPECT_EQ(to_hex(tagged_hash(tag, {as_bytes("abc")})), to_hex(expected));
    // Challenge number 1 goes in as 02 00 .. 00 01 00.
    auto j = le16(1);
    auto m = framed({ByteView(j)});
    EXPECT_EQ(to_hex(m), "02000000000000000100");
    // The chain identifier is 18 bytes behind its prefix 12 00 .. 00.
    EXPECT_EQ(to_hex(framed({as_bytes(CHAIN_ID)})).substr(0, 16), "1200000000000000");
}

TEST(TaggedHash, DistinguishesFramingAndTags) {
    // No part leaves the key material empty, while one empty part adds eight zero bytes of length,
    // so the two must differ.
    const Hash32 none = tagged_hash(TAG_LABEL, {});
    const Hash32 empty = tagged_hash(TAG_LABEL, {as_bytes("")});
    const Hash32 ab_c = tagged_hash(TAG_LABEL, {as_bytes("ab"), as_bytes("c")});
    const Hash32 a_bc = tagged_hash(TAG_LABEL, {as_bytes("a"), as_bytes("bc")});
    const Hash32 abc = tagged_hash(TAG_LABEL, {as_bytes("abc")});
    // The letters are abc in all three hashes below; only the length prefixes tell the splits
    // apart.
    EXPECT_NE(none, empty);
    EXPECT_NE(ab_c, a_bc);
    EXPECT_NE(ab_c, abc);
    Hash32 x{}, y{};
    x[0] = 1;
    // Both calls hash the same framed bytes, so only the tag separates a leaf from a node.
    EXPECT_NE(tagged_hash(TAG_MERKLE_LEAF, {x, y}), tagged_hash(TAG_MERKLE_NODE, {x, y}));
}

TEST(TaggedHash, TagsAndChainIdAreExactBytes) {
    // The tag is the derive_key context, so its exact length matters: one byte more, such as a
    // counted terminating zero, would change the hashes made under it.
    EXPECT_EQ(TAG_SEED.size(), 19u);
    EXPECT_EQ(TAG_LABEL.size(), 20u);
    EXPECT_EQ(TAG_VRF_INPUT.size(), 17u);
    EXPECT_EQ(TAG_CHALLENGE.size(), 24u);
    EXPECT_EQ(TAG_MERKLE_LEAF.size(), 19u);
    EXPECT_EQ(TAG_MERKLE_NODE.size(), 19u);
    EXPECT_EQ(CHAIN_ID, "VESK/v2/chain/main");
    EXPECT_EQ(CHAIN_ID.size(), 18u);
}

// Each named layout is the framing tagged_hash applies to the same parts, and hashing the
// framed bytes under the tag gives tagged_hash.
TEST(TaggedHash, NamedLayoutsAreTheFraming) {
    // Three different fillings, so that swapped or repeated parts change the framed bytes.
    Hash32 a, b, c;
    for (std::size_t i = 0; i < 32; ++i) {
        a[i] = static_cast<std::uint8_t>(i);
        b[i] = static_cast<std::uint8_t>(0xff - i);
        c[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    const auto i = le64(0x0123456789abcdef);
    // Compares the layout's bytes with framed(), then hashes them under the tag and compares with
    // tagged_hash on the loose parts.
    auto check = [](std::string_view tag, const auto& material, std::initializer_list<ByteView> parts) {
        EXPECT_EQ(Bytes(material.begin(), material.end()), framed(parts)) << tag;
        EXPECT_EQ(to_hex(derive_key(tag, material, 32)), to_hex(tagged_hash(tag, parts))) << tag;
    };
    check(TAG_LABEL, frame<LabelLayout>(a, i, b, c), {a, i, b, c});
    check(TAG_LABEL, frame<LabelZeroLayout>(a, i), {a, i});
    check(TAG_MERKLE_LEAF, frame<LeafLayout>(i, a), {i, a});
    check(TAG_MERKLE_NODE, frame<NodeLayout>(a, b), {a, b});

    // Each part costs eight bytes of length: a label has 4 * 8 + 32 + 8 + 32 + 32 = 136, a node 2
    // * 8 + 64 = 80.
    static_assert(LabelLayout::SIZE == 136 && LabelZeroLayout::SIZE == 56);
    static_assert(LeafLayout::SIZE == 56 && NodeLayout::SIZE == 80);
    // at() gives the offset of a part's data, behind its length: PREV is at 8 + 32 + 8 + 8 + 8 =
    // 64, and ANTECEDENT follows at 64 + 32 + 8 = 104.
    static_assert(LabelLayout::at(LabelLayout::PREV) == 64 && LabelLayout::at(LabelLayout::ANTECEDENT) == 104);
    static_assert(LeafLayout::at(LeafLayout::DATA) == 24 && NodeLayout::at(NodeLayout::RIGHT) == 48);
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
    const std::uint8_t bytes[] = {0x00, 0xab, 0xCD, 0xff};
    EXPECT_EQ(to_hex(bytes), "00abcdff");
    EXPECT_EQ(from_hex("00ABcdFF").value(), Bytes(std::begin(bytes), std::end(bytes)));
    // An empty string decodes to no bytes and is not an error.
    EXPECT_EQ(from_hex("").value(), Bytes{});
    EXPECT_EQ(from_hex("abc").error(), "Odd number of digits");
    // Positions count from 0, and a 0x prefix is not skipped: its x is reported as a bad digit.
    EXPECT_EQ(from_hex("0x12").error(), "Invalid character 'x' at position 1");
    EXPECT_EQ(from_hex("12g4").error(), "Invalid character 'g' at position 2");
}

}  // namespace
}  // namespace vesk
