// Challenges and openings: repeated challenges open alike, and parents follow the labelling rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "crypto/merkle.hpp"
#include "effort/test_support.hpp"

namespace vesk {
namespace {

using test::must_prove;
using test::small_key;

// With only 4 labels, 65535 challenges must repeat. Each opening is compared with the first one
// for its index, so repeats have to carry the same label, path and parents, not a shortened form.
TEST(Challenges, MoreChallengesThanLabelsRepeatWithFullOpenings) {
    // 65535 challenges are fine in memory, but the file format caps them at 4096.
    const ProveResult r = must_prove(small_key(6), 1, {4, 65535});
    ASSERT_EQ(r.proof.openings.size(), 65535u);
    std::set<std::uint64_t> distinct;
    for (const Opening& o : r.proof.openings) {
        distinct.insert(o.target.index);
        const Opening& first = *std::find_if(r.proof.openings.begin(), r.proof.openings.end(),
                                             [&](const Opening& x) { return x.target.index == o.target.index; });
        ASSERT_EQ(o, first);
    }
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_TRUE(verify(r.proof).has_value());
    // The proof just verified in memory, so this refusal is about the challenge count alone.
    const auto decoded = Proof::from_bytes(r.proof.to_bytes());
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), "malformed proof: challenges");
}

TEST(Openings, ParentsFollowTheLabellingRule) {
    const Hash32 seed = derive_seed(small_key(7).public_key().to_bytes(), 3);
    const Dataset dataset = commit_dataset(fill_labels(seed, 64, {}));
    const Opening zero = open_challenge(dataset, 0);
    EXPECT_FALSE(zero.parents.has_value());
    EXPECT_EQ(zero.target.label, dataset.labels[0]);

    // Label 1 has only label 0 before it, so both parents are the same opening.
    const Opening one = open_challenge(dataset, 1);
    ASSERT_TRUE(one.parents.has_value());
    EXPECT_EQ(one.parents->prev.index, 0u);
    EXPECT_EQ(one.parents->antecedent.index, 0u);
    EXPECT_EQ(one.parents->prev, one.parents->antecedent);

    // Starts at 1 because label 0 has no parents. The antecedent's index depends on the previous
    // label's value, so it is recomputed from the dataset rather than written out.
    for (std::uint64_t c = 1; c < 64; ++c) {
        const Opening o = open_challenge(dataset, c);
        ASSERT_TRUE(o.parents.has_value());
        EXPECT_EQ(o.parents->prev.index, c - 1);
        EXPECT_EQ(o.parents->antecedent.index, antecedent_index(dataset.labels[c - 1], c));
        for (const LabelOpening* l : {&o.target, &o.parents->prev, &o.parents->antecedent}) {
            EXPECT_EQ(l->label, dataset.labels[l->index]);
            // 64 labels are 2^6, so a path has 6 siblings. The dataset stores only the root at
            // this size, so these siblings are rebuilt from the labels.
            EXPECT_EQ(l->path.size(), 6u);
            EXPECT_TRUE(verify_path(dataset.root(), 64, l->index, leaf_hash(l->index, l->label), l->path));
        }
    }
}

}  // namespace
}  // namespace vesk
