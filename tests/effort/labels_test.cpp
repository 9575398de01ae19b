/*
 * Checks the label chain behind a proof: a fill must give what the plain hashing rules give,
 * depend on key and epoch, and report progress at fixed steps. Most tests derive a seed from a key
 * and an epoch, pass it to fill_labels and compare the copied result with a slow reference or a
 * second fill. The helpers that follow from single labels, antecedent_index and derive_label, are
 * then held to the same chain. A last test compares Divisor with the built-in remainder, the
 * operation that picks a parent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "crypto/tagged_hash.hpp"
#include "effort/labels.hpp"

namespace vesk {
namespace {

// The labelling rules written out with tagged_hash and nothing else.
std::vector<Label> reference_labels(const Hash32& seed, std::uint64_t n) {
    // n must be at least 1, because label 0 is written whatever n is.
    std::vector<Label> labels(n);
    const auto zero = le64(0);
    labels[0] = tagged_hash("VESK/v2/effort/label", {seed, zero});
    for (std::uint64_t i = 1; i < n; ++i) {
        const Label& prev = labels[i - 1];
        std::uint64_t a = 0;
        // Byte 7 goes in first and is shifted furthest, so prev[0] ends as the lowest byte.
        for (int b = 7; b >= 0; --b) a = (a << 8) | prev[b];
        const auto index = le64(i);
        // The remainder lies in 0 to i - 1, so the second parent is already filled in.
        labels[i] = tagged_hash("VESK/v2/effort/label", {seed, index, prev, labels[a % i]});
    }
    return labels;
}

std::vector<Label> to_vector(const LabelArray& a) { return {a.data(), a.data() + a.size()}; }

std::vector<std::uint64_t> progress_of(std::uint64_t n) {
    std::vector<std::uint64_t> seen;
    fill_labels(Hash32{}, n, [&](std::uint64_t i) { seen.push_back(i); });
    return seen;
}

KeyBytes key_of(std::uint8_t b) {
    KeyBytes k{};
    k.fill(b);
    return k;
}

TEST(Labels, FastLoopEqualsReference) {
    // 2 and 5 are counts that check_params refuses; the fill itself has no such rule.
    for (std::uint64_t n : {2u, 4u, 5u, 1024u, 4096u}) {
        const Hash32 seed = derive_seed(key_of(7), n);
        SCOPED_TRACE(n);
        EXPECT_EQ(to_vector(fill_labels(seed, n, {})), reference_labels(seed, n));
    }
}

TEST(Labels, SingleLabelRulesMatchTheLoop) {
    const Hash32 seed = derive_seed(key_of(3), 42);
    const LabelArray labels = fill_labels(seed, 256, {});
    EXPECT_EQ(label_zero(seed), labels[0]);
    for (std::uint64_t i = 1; i < 256; ++i) {
        const std::uint64_t a = antecedent_index(labels[i - 1], i);
        // This stops the test at once because a is used as an index next.
        ASSERT_LT(a, i);
        EXPECT_EQ(derive_label(seed, i, labels[i - 1], labels[a]), labels[i]) << i;
    }
    // Label 1 always takes label 0 as both parents.
    EXPECT_EQ(antecedent_index(labels[0], 1), 0u);
    // Label 0 hashes two parts; derive_label at i = 0 hashes four and is another value.
    EXPECT_NE(derive_label(seed, 0, labels[0], labels[0]), labels[0]);
}

TEST(Labels, DeterministicAndBoundToKeyAndEpoch) {
    const KeyBytes pk = key_of(9);
    const Hash32 seed = derive_seed(pk, 5);
    EXPECT_EQ(seed, derive_seed(pk, 5));
    const auto a = to_vector(fill_labels(seed, 512, {}));
    EXPECT_EQ(a, to_vector(fill_labels(seed, 512, {})));

    KeyBytes other_pk = pk;
    other_pk[31] ^= 0x01;
    // The last seed flips only the top bit of the epoch, so a derivation that dropped the high
    // epoch bytes would be caught.
    for (const Hash32& other : {derive_seed(other_pk, 5), derive_seed(pk, 4), derive_seed(pk, 5 ^ (1ull << 63))}) {
        ASSERT_NE(other, seed);
        const auto b = to_vector(fill_labels(other, 512, {}));
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NE(a[i], b[i]) << i;
    }
}

// A label depends on the seed, its index and earlier labels, never on the total count, so 64
// labels must equal the first 64 of 1024.
TEST(Labels, SmallerDatasetIsPrefixOfLarger) {
    const Hash32 seed = derive_seed(key_of(1), 0);
    const auto small = to_vector(fill_labels(seed, 64, {}));
    const auto large = to_vector(fill_labels(seed, 1024, {}));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), large.begin()));
}

TEST(Labels, AntecedentReadsFirstEightBytesLittleEndian) {
    Label l{};
    l[0] = 5;
    EXPECT_EQ(antecedent_index(l, 7), 5u);
    EXPECT_EQ(antecedent_index(l, 3), 2u);
    l[8] = 0xff;  // bytes past the first eight play no part
    l[31] = 0xff;
    EXPECT_EQ(antecedent_index(l, 7), 5u);
    Label high{};
    high[7] = 0x80;  // 2^63
    // Byte 7 is the most significant, giving 2^63 and remainder 808; read in the opposite order it
    // would be 128.
    EXPECT_EQ(antecedent_index(high, 1000), (1ull << 63) % 1000);
    Label all = {};
    all.fill(0xff);
    // 2^64 - 1 modulo 2^40 keeps the low 40 bits, all set.
    EXPECT_EQ(antecedent_index(all, 1ull << 40), (1ull << 40) - 1);
}

TEST(Labels, ProgressCadence) {
    EXPECT_EQ(progress_of(4), (std::vector<std::uint64_t>{1, 2, 3, 4}));

    std::vector<std::uint64_t> all(256);
    for (std::uint64_t i = 0; i < 256; ++i) all[i] = i + 1;
    EXPECT_EQ(progress_of(256), all);

    std::vector<std::uint64_t> even;
    // Up to 256 labels each one is reported; 512 labels give every second one, still 256 reports.
    for (std::uint64_t i = 2; i < 512; i += 2) even.push_back(i);
    even.push_back(512);
    EXPECT_EQ(progress_of(512), even);

    const auto big = progress_of(1 << 16);
    ASSERT_EQ(big.size(), 256u);
    EXPECT_EQ(big.front(), 256u);
    // The last report but one is 65280, one step of 256 before the end.
    EXPECT_EQ(big[254], 255u * 256u);
    EXPECT_EQ(big.back(), 1u << 16);
}

TEST(Divisor, ModEqualsTheRemainderAtEdgeValues) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> divisors = {1, 2, 3, 5, 7, 10, 255, 256, 257, 1000, 65535, 65536, 65537};
    for (unsigned b = 1; b < 64; ++b)
        for (std::uint64_t d : {(1ull << b) - 1, 1ull << b, (1ull << b) + 1}) divisors.push_back(d);
    for (std::uint64_t d : std::initializer_list<std::uint64_t>{MAX, MAX - 1, MAX / 2, MAX / 3, 0x8000000000000001, 0xfffffffeffffffff})
        divisors.push_back(d);
    std::mt19937_64 rng(7);
    // The shift of 0 to 63 varies the size of the divisors, and setting the low bit rules out
    // zero.
    for (int k = 0; k < 200; ++k) divisors.push_back((rng() >> (rng() % 64)) | 1);

    for (std::uint64_t d : divisors) {
        const Divisor divisor(d);
        // Values sit on both sides of multiples of d, up to the largest that fits. Sums and
        // products may wrap for large d, which is harmless since both sides of the comparison get
        // the same x.
        std::vector<std::uint64_t> xs = {0, 1, 2, d - 1, d, d + 1, 2 * d - 1, 2 * d, MAX, MAX - 1, MAX / 2,
                                         MAX / 2 + 1, MAX - MAX % d, MAX - MAX % d - 1, (MAX / d) * d - 1};
        for (int k = 0; k < 64; ++k) xs.push_back(rng());
        for (std::uint64_t x : xs) ASSERT_EQ(divisor.mod(x), x % d) << x << " mod " << d;
    }
}

}  // namespace
}  // namespace vesk
