// Proof generation, alone and side by side: parameters checked first, progress, the proof's
// shape, determinism, and side-by-side proofs equal to one-at-a-time ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "effort/test_support.hpp"

namespace vesk {
namespace {

using test::must_prove;
using test::small_key;

TEST(Prove, RejectsBadParamsBeforeAnyWork) {
    for (const EffortParams params : {EffortParams{5, 1}, EffortParams{2, 1}, EffortParams{0, 0}, EffortParams{8, 0}}) {
        bool called = false;
        const auto r = prove(small_key(1), 0, params, [&](std::uint64_t) { called = true; });
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), EffortError::Kind::BadParams);
        // Only the case with 8 labels has a valid count, so only there can the challenge rule be
        // the one reported; {0, 0} breaks both and gets the label text.
        EXPECT_EQ(r.error().text(), params.n_labels == 8 ? effort_text::CHALLENGES_RULE : effort_text::N_LABELS_RULE);
        EXPECT_FALSE(called);
    }
}

TEST(Prove, ProgressEndsAtLabelCountAndProofHasItsShape) {
    std::vector<std::uint64_t> seen;
    // At 16 labels every label is reported, hence 16 calls ending in 16.
    const auto r = prove(small_key(2), 7, {16, 9}, [&](std::uint64_t i) { seen.push_back(i); });
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 16u);
    EXPECT_EQ(seen.size(), 16u);

    const Proof& p = r->proof;
    EXPECT_EQ(p.version, PROOF_VERSION);
    EXPECT_EQ(p.epoch, 7u);
    EXPECT_EQ(p.n_labels, 16u);
    EXPECT_EQ(p.challenges, 9u);
    EXPECT_EQ(p.pk, small_key(2).public_key().to_bytes());
    EXPECT_EQ(p.root, r->dataset.root());
    ASSERT_EQ(p.openings.size(), 9u);
    for (const Opening& o : p.openings) {
        EXPECT_LT(o.target.index, 16u);
        // 16 leaves are 2^4, so a path has 4 hashes.
        EXPECT_EQ(o.target.path.size(), 4u);
        // Label 0 has no parents, so its opening carries none; every other opening must.
        EXPECT_EQ(o.parents.has_value(), o.target.index > 0);
    }
}

TEST(Determinism, SameInputsSameBytesOtherEpochOtherEverything) {
    const SecretKey key = small_key(4);
    const EffortParams params{256, 16};
    const ProveResult a = must_prove(key, 99, params);
    const ProveResult b = must_prove(key, 99, params);
    EXPECT_EQ(a.proof.to_bytes(), b.proof.to_bytes());

    // Only the epoch changes. It alters the seed, and through it label 0 and the root, which along
    // with the epoch feeds the VRF input, so each of these must differ.
    const ProveResult c = must_prove(key, 100, params);
    const KeyBytes& pk = key.public_key().to_bytes();
    EXPECT_NE(derive_seed(pk, 99), derive_seed(pk, 100));
    EXPECT_NE(a.proof.root, c.proof.root);
    EXPECT_NE(a.proof.vrf_proof, c.proof.vrf_proof);
    EXPECT_NE(a.dataset.labels[0], c.dataset.labels[0]);
}

// Each chain in a group must give the bytes that prove gives for its key alone. The keys are
// distinct, 40 to 48 for the largest group, so lanes that got swapped or mixed would show.
TEST(SideBySide, ProofsEqualProveForEachKey) {
    const EffortParams params{256, 5};
    // A null kernel leaves the choice to prove_side_by_side. The cast gives both list elements one
    // type, without which the loop's list would not compile.
    for (const LaneKernel* kernel : {static_cast<const LaneKernel*>(nullptr), &lane_kernels().back()}) {
        for (std::size_t count : {1u, 3u, 9u}) {
            SCOPED_TRACE(std::string(kernel ? kernel->name() : "default") + " " + std::to_string(count));
            std::vector<SecretKey> keys;
            for (std::size_t c = 0; c < count; ++c) keys.push_back(small_key(static_cast<std::uint8_t>(40 + c)));
            auto made = prove_side_by_side(keys, 77, params, {}, kernel);
            ASSERT_TRUE(made.has_value());
            ASSERT_EQ(made->size(), count);
            for (std::size_t c = 0; c < count; ++c) {
                const ProveResult one = test::must_prove(keys[c], 77, params);
                EXPECT_EQ((*made)[c].proof.to_bytes(), one.proof.to_bytes()) << c;
                EXPECT_TRUE(verify((*made)[c].proof).has_value()) << c;
            }
        }
    }
}

// The datasets of one group filled again by the next, however many it has: the proofs are those
// of fresh memory, and memory is reserved only for the datasets beyond the earlier group's (two
// arrays each: the labels and the stored tree levels).
TEST(SideBySide, DatasetsOfAnEarlierGroupAreFilledAgain) {
    const EffortParams params{256, 5};
    for (const LaneKernel* kernel : {static_cast<const LaneKernel*>(nullptr), &lane_kernels().front(),
                                     &lane_kernels().back()}) {
        SCOPED_TRACE(kernel ? kernel->name() : "default");
        std::vector<Dataset> spare;
        // Keys run from 60 to 77 over the five groups and never repeat under one kernel, so labels
        // left over from an earlier group cannot pass for the new ones.
        std::uint8_t next_key = 60;
        // Before each round spare holds as many datasets as the previous group had: 0, 3, 1, 2, 9.
        // The fresh ones are therefore 3, 0, 1, 7, 0, which covers groups that shrink, grow and
        // reuse everything.
        for (std::size_t count : {3u, 1u, 2u, 9u, 3u}) {
            SCOPED_TRACE(count);
            std::vector<SecretKey> keys;
            for (std::size_t c = 0; c < count; ++c) keys.push_back(small_key(next_key++));
            // Taken before spare is moved away below. The minimum keeps the unsigned subtraction
            // from wrapping when there are more spares than keys.
            const std::size_t fresh = count - std::min(count, spare.size());
            const std::uint64_t reserved = platform::large_arrays_reserved();
            // A single key takes the single-chain loop unless a kernel is named.
            auto made = prove_side_by_side(keys, 78, params, {}, kernel, std::move(spare));
            ASSERT_TRUE(made.has_value());
            // Two arrays per fresh dataset, so the round of 9 keys with 2 spares adds 14. The
            // counter is read before the must_prove calls below, which build datasets of their
            // own.
            EXPECT_EQ(platform::large_arrays_reserved() - reserved, 2 * fresh);
            // spare was moved from, so it is emptied explicitly before it takes this group's
            // datasets.
            spare.clear();
            for (std::size_t c = 0; c < count; ++c) {
                EXPECT_EQ((*made)[c].proof.to_bytes(), test::must_prove(keys[c], 78, params).proof.to_bytes()) << c;
                spare.push_back(std::move((*made)[c].dataset));
            }
        }
    }
}

// One flag serves both calls, so a progress report from either fails the test. The messages are
// compared as full literal text, which also pins the prefix put before the rule.
TEST(SideBySide, BadParametersFailBeforeAnyWork) {
    const std::vector<SecretKey> keys = {small_key(1), small_key(2)};
    bool called = false;
    const Progress progress = [&](std::uint64_t) { called = true; };
    auto bad_count = prove_side_by_side(keys, 0, {6, 1}, progress);
    ASSERT_FALSE(bad_count.has_value());
    EXPECT_EQ(bad_count.error().message(), "invalid parameters: n_labels must be a power of two >= 4");
    auto bad_challenges = prove_side_by_side(keys, 0, {8, 0}, progress);
    ASSERT_FALSE(bad_challenges.has_value());
    EXPECT_EQ(bad_challenges.error().message(), "invalid parameters: challenges must be >= 1");
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vesk
