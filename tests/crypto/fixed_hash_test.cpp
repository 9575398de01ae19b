#include "crypto/fixed_hash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "crypto/merkle.hpp"
#include "crypto/tagged_hash.hpp"

namespace vesk {
namespace {

// Counts below, at and above the lane widths (8, 16), the batch sizes inside, and longer runs.
constexpr std::size_t COUNTS[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 129, 1000};
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

std::vector<Hash32> random_hashes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Hash32> out(n);
    for (Hash32& h : out)
        for (std::uint8_t& b : h) b = static_cast<std::uint8_t>(rng());
    return out;
}

Label reference_label(const Hash32& seed, std::uint64_t i, const Label& prev, const Label& antecedent) {
    const auto index = le64(i);
    return tagged_hash(TAG_LABEL, {seed, index, prev, antecedent});
}

TEST(FixedHash, KernelsAreNamed) { EXPECT_FALSE(hash_kernel_description().empty()); }

TEST(FixedHash, LabelZeroIsTheTwoPartHash) {
    for (const Hash32& seed : random_hashes(3, 1)) {
        const auto zero = le64(0);
        EXPECT_EQ(LabelHasher(seed).zero(), tagged_hash(TAG_LABEL, {seed, zero}));
    }
}

// Prefixes made side by side for a run of indices, each finished with other parents, give
// the label hash of that index; indices near 2^32 and 2^64 exercise both index words.
TEST(FixedHash, LabelPrefixesAndFinishEqualTaggedHash) {
    const std::vector<Hash32> data = random_hashes(2 * 1000 + 1, 2);
    const LabelHasher hasher(data.back());
    for (std::uint64_t first : {std::uint64_t{1}, std::uint64_t{0xfffffff0}, MAX - 1000}) {
        for (std::size_t n : COUNTS) {
            std::vector<LabelPrefix> prefixes(n);
            hasher.prefixes(first, prefixes);
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_EQ(hasher.finish(prefixes[k], data[2 * k], data[2 * k + 1]),
                          reference_label(data.back(), first + k, data[2 * k], data[2 * k + 1]))
                    << "first " << first << " count " << n << " lane " << k;
        }
    }
    // prev and antecedent may be one and the same label (label 1 takes label 0 twice).
    LabelPrefix one;
    hasher.prefixes(1, {&one, 1});
    EXPECT_EQ(hasher.finish(one, data[0], data[0]), reference_label(data.back(), 1, data[0], data[0]));
}

TEST(FixedHash, LeafHashesEqualLeafHash) {
    const std::vector<Hash32> labels = random_hashes(1000, 3);
    for (std::uint64_t first : {std::uint64_t{0}, std::uint64_t{0xfffffff8}, MAX - 999}) {
        for (std::size_t n : COUNTS) {
            std::vector<Hash32> out(n);
            leaf_hashes(first, {labels.data(), n}, out);
            for (std::size_t k = 0; k < n; ++k)
                ASSERT_EQ(out[k], leaf_hash(first + k, labels[k])) << "first " << first << " count " << n << " lane " << k;
        }
    }
}

TEST(FixedHash, NodeHashesEqualNodeHash) {
    const std::vector<Hash32> children = random_hashes(2 * 1000, 4);
    for (std::size_t n : COUNTS) {
        std::vector<Hash32> parents(n);
        node_hashes({children.data(), 2 * n}, parents);
        for (std::size_t m = 0; m < n; ++m)
            ASSERT_EQ(parents[m], node_hash(children[2 * m], children[2 * m + 1])) << "count " << n << " lane " << m;
    }
    // A level folded in place: parents over the front of their own children.
    std::vector<Hash32> level = children;
    node_hashes(level, {level.data(), 1000});
    for (std::size_t m = 0; m < 1000; ++m) ASSERT_EQ(level[m], node_hash(children[2 * m], children[2 * m + 1])) << m;
}

// A batch of the widest kernel in two halves, the middles of one batch not leaking into another.
TEST(FixedHash, NodeHashesInHalvesEqualNodeHash) {
    const std::size_t lanes = hash_lanes();
    const std::vector<Hash32> children = random_hashes(4 * lanes, 5);
    NodeMiddles first, second;
    node_hashes_begin({children.data(), 2 * lanes}, first);
    node_hashes_begin({children.data() + 2 * lanes, 2 * lanes}, second);
    std::vector<Hash32> parents(2 * lanes);
    node_hashes_end({children.data() + 2 * lanes, 2 * lanes}, second, {parents.data() + lanes, lanes});
    node_hashes_end({children.data(), 2 * lanes}, first, {parents.data(), lanes});
    for (std::size_t m = 0; m < 2 * lanes; ++m)
        ASSERT_EQ(parents[m], node_hash(children[2 * m], children[2 * m + 1])) << m;
}

}  // namespace
}  // namespace vesk
