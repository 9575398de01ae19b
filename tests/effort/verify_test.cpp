// Verification: every decoding and verification failure a proof can meet, each reached by one
// alteration, and the eligibility rule on the VRF output.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto/vrf.hpp"
#include "effort/test_support.hpp"

namespace vesk {
namespace {

using test::must_prove;
using test::small_key;

// A proof made like prove() makes one, over labels altered after they were filled.
Proof forge(const SecretKey& key, std::uint64_t epoch, EffortParams params,
            const std::function<void(LabelArray&)>& tamper) {
    // The seed comes from the public key and the epoch together, so each epoch that first_epoch
    // tries gives a different set of labels and, through the root, different challenges.
    const KeyBytes& pk = key.public_key().to_bytes();
    LabelArray labels = fill_labels(derive_seed(pk, epoch), params.n_labels, {});
    // Tampering has to happen before the commitment. The root and every Merkle path are then built
    // over the altered labels, so the path checks pass and verification gets as far as the checks
    // on the labels themselves. Altering a label after this point would only give "merkle path
    // failed".
    tamper(labels);
    const Dataset dataset = commit_dataset(std::move(labels));
    // alpha binds the epoch, the key and the root, which is why a proof with any one of them
    // changed fails at the VRF check in the table below.
    const Hash32 alpha = vrf_input(epoch, pk, dataset.root());
    const VrfProof pi = vrf_prove(key, alpha);
    // beta decides which indices are challenged, so it must be known before any opening is made.
    // The result is dereferenced without a check because pi was made just above with the same key
    // and alpha.
    const VrfOutput beta = *vrf_verify(key.public_key(), alpha, pi);
    // The fields are given in declaration order, and the openings start empty for the loop to
    // fill.
    Proof p{PROOF_VERSION, epoch, params.n_labels, params.challenges, pk, dataset.root(), pi.to_bytes(), {}};
    // Opening j is pushed at position j, and verification relies on that order: exchanging two
    // openings with different indices is a challenge index mismatch.
    for (std::uint16_t j = 0; j < params.challenges; ++j)
        p.openings.push_back(open_challenge(dataset, challenge_index(beta, j, params.n_labels)));
    return p;
}

// The first epoch whose proof satisfies `wanted`.
template <class Make, class Wanted>
Proof first_epoch(Make make, Wanted wanted) {
    // Which indices get challenged cannot be chosen directly, so epochs are tried in order until
    // one suits. The bound makes a condition that never holds end in a test failure instead of an
    // endless loop.
    for (std::uint64_t e = 0; e < 1000; ++e) {
        Proof p = make(e);
        if (wanted(p)) return p;
    }
    // ADD_FAILURE records the failure and carries on, where a fatal assertion could not be used in
    // a function that returns a value. The proof for epoch 0 is returned just to have one.
    ADD_FAILURE() << "no epoch gives the wanted proof";
    return make(0);
}

// The starting proofs that rows of the table alter. A row names the one on which its check can be
// reached.
enum class Base {
    Normal,           // 64 labels, 8 challenges; opening 0 above index 1, opening 1 elsewhere
    IndexZero,        // 4 labels, 4 challenges, one of them at index 0
    ForgedLabelZero,  // label 0 replaced before committing; one challenge, at index 0
    ForgedLabels,     // every label above 0 altered before committing; one challenge above 0
};

// All four proofs are searched for on the first call, whichever is asked for, and then kept for
// the rest of the run. Callers share them through a const reference, so edits must be made on a
// copy.
const Proof& base(Base which) {
    // An index above 1 means that opening 0 carries parents, which the prev and antecedent rows
    // edit. Openings 0 and 1 must differ in index, or exchanging them would leave the proof
    // unchanged in what it claims and the swap row would see no failure.
    static const Proof normal = first_epoch(
        [](std::uint64_t e) { return must_prove(small_key(8), e, {64, 8}).proof; },
        [](const Proof& p) { return p.openings[0].target.index > 1 && p.openings[1].target.index != p.openings[0].target.index; });
    static const Proof zero = first_epoch(
        [](std::uint64_t e) { return must_prove(small_key(8), e, {4, 4}).proof; }, test::hits_index_zero);
    // One flipped bit in label 0 is enough. With a single challenge, openings[0] is the whole
    // proof, so the search must wait for an epoch that challenges index 0, or the altered label
    // would never be opened.
    static const Proof forged_zero = first_epoch(
        [](std::uint64_t e) { return forge(small_key(8), e, {4, 1}, [](LabelArray& l) { l[0][5] ^= 1; }); },
        [](const Proof& p) { return p.openings[0].target.index == 0; });
    static const Proof forged_labels = first_epoch(
        [](std::uint64_t e) {
            return forge(small_key(8), e, {4, 1}, [](LabelArray& l) {
                // Starts at 1 so that label 0 stays as the seed gives it. Every other label is
                // altered, so whichever index above 0 is challenged, the opened label does not
                // follow from its opened parents.
                for (std::size_t i = 1; i < l.size(); ++i) l[i][31] ^= 1;
            });
        },
        [](const Proof& p) { return p.openings[0].target.index > 0; });
    switch (which) {
        case Base::Normal: return normal;
        case Base::IndexZero: return zero;
        case Base::ForgedLabelZero: return forged_zero;
        // Leaves the switch for the return below it, so the function ends in a return on every
        // path.
        case Base::ForgedLabels: break;
    }
    return forged_labels;
}

// The proof must have an opening at index 0, since the loop has no other end. Base::IndexZero is
// searched for with that condition.
std::size_t zero_opening(const Proof& p) {
    std::size_t j = 0;
    while (p.openings[j].target.index != 0) ++j;
    return j;
}

// Writes the low byte first: 4097 is 0x1001 and becomes 01 10. Both bytes must already exist in b,
// as nothing is resized here.
void set_u16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Also low byte first: 6 becomes 06 and seven zero bytes. All eight bytes must lie within b, which
// still holds for n_labels after a cut to COUNTS_END.
void set_u64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

namespace h = proof_header;
namespace lo = label_opening_layout;
// Offsets in a proof of 64 labels (paths of 6 entries).
constexpr std::size_t LABEL_OPENING = lo::size(6);
constexpr std::size_t TARGET = h::SIZE;  // the first opening's target
constexpr std::size_t FIRST_TAG = TARGET + LABEL_OPENING;
// The parents follow the one-byte tag, prev first and then the antecedent. These offsets fit only
// a proof whose first opening has parents, as Base::Normal does.
constexpr std::size_t PREV = FIRST_TAG + 1;
constexpr std::size_t ANTECEDENT = PREV + LABEL_OPENING;
// The VRF proof's parts: gamma, c, s.
constexpr std::size_t GAMMA = h::VRF_PROOF.offset, VRF_C = GAMMA + sizeof(VrfProof::gamma),
                      VRF_S = VRF_C + sizeof(VrfProof::c);

// One row of the table. Editing bytes shows what the decoder refuses; editing the record reaches
// checks in verify that the decoder would answer first. With n_labels 6, the bytes give a
// malformed proof and the record gives invalid parameters.
struct Alteration {
    const char* what;
    Base base;
    std::function<void(Bytes&)> edit_bytes;   // applied before decoding, when set
    std::function<void(Proof&)> edit_record;  // applied to the decoded record, when set
    std::string expected;                     // the display text of the first failure
};

TEST(AlteredProofs, EachFailureShowsItsText) {
    using B = Bytes&;
    using P = Proof&;
    const std::string malformed = "malformed proof: ";
    const std::string failed = "verification failed: ";
    // Rows with two faults pin the order of the checks, as only the first failure is reported:
    // version before parameters, opening count before public key, public key before gamma.
    const Alteration table[] = {
        // Decoding.
        {"empty input", Base::Normal, [](B b) { b.clear(); }, {}, malformed + "truncated"},
        {"19 bytes", Base::Normal, [](B b) { b.resize(19); }, {}, malformed + "truncated"},
        {"20 bytes, n_labels 2", Base::Normal, [](B b) { b.resize(h::COUNTS_END), set_u64(b, h::N_LABELS.offset, 2); }, {}, malformed + "n_labels"},
        {"n_labels 0", Base::Normal, [](B b) { set_u64(b, h::N_LABELS.offset, 0); }, {}, malformed + "n_labels"},
        {"n_labels 6", Base::Normal, [](B b) { set_u64(b, h::N_LABELS.offset, 6); }, {}, malformed + "n_labels"},
        {"20 bytes, challenges 0", Base::Normal, [](B b) { b.resize(h::COUNTS_END), set_u16(b, h::CHALLENGES.offset, 0); }, {}, malformed + "challenges"},
        {"challenges 4097", Base::Normal, [](B b) { set_u16(b, h::CHALLENGES.offset, 4097); }, {}, malformed + "challenges"},
        {"20 bytes, challenges 4096: the most allowed", Base::Normal,
         [](B b) { b.resize(h::COUNTS_END), set_u16(b, h::CHALLENGES.offset, 4096); }, {}, malformed + "truncated"},
        {"20 valid header bytes", Base::Normal, [](B b) { b.resize(h::COUNTS_END); }, {}, malformed + "truncated"},
        {"163 bytes", Base::Normal, [](B b) { b.resize(h::SIZE - 1); }, {}, malformed + "truncated"},
        {"header only", Base::Normal, [](B b) { b.resize(h::SIZE); }, {}, malformed + "truncated"},
        {"cut inside a path", Base::Normal, [](B b) { b.resize(TARGET + lo::PATH + 40); }, {}, malformed + "truncated"},
        {"cut before the tag", Base::Normal, [](B b) { b.resize(FIRST_TAG); }, {}, malformed + "truncated"},
        {"one byte missing", Base::Normal, [](B b) { b.pop_back(); }, {}, malformed + "truncated"},
        {"antecedent tag 2", Base::Normal, [](B b) { b[FIRST_TAG] = 2; }, {}, malformed + "antecedent tag"},
        {"antecedent tag 0xff", Base::Normal, [](B b) { b[FIRST_TAG] = 0xff; }, {}, malformed + "antecedent tag"},
        {"one trailing byte", Base::Normal, [](B b) { b.push_back(0); }, {}, malformed + "trailing bytes"},
        // Whole-proof checks.
        {"version 1", Base::Normal, [](B b) { set_u16(b, h::VERSION.offset, 1); }, {}, failed + "unsupported proof version"},
        {"version 1 and n_labels 6", Base::Normal, {}, [](P p) { p.version = 1, p.n_labels = 6; },
         failed + "unsupported proof version"},
        {"n_labels 6", Base::Normal, {}, [](P p) { p.n_labels = 6; },
         "invalid parameters: n_labels must be a power of two >= 4"},
        {"n_labels 0, challenges 0", Base::Normal, {}, [](P p) { p.n_labels = 0, p.challenges = 0, p.openings.clear(); },
         "invalid parameters: n_labels must be a power of two >= 4"},
        {"challenges 0, no openings", Base::Normal, {}, [](P p) { p.challenges = 0, p.openings.clear(); },
         "invalid parameters: challenges must be >= 1"},
        {"one opening too many", Base::Normal, {}, [](P p) { p.openings.push_back(p.openings[0]); },
         failed + "opening count mismatch"},
        {"challenges 3 with 4 openings, bad VRF", Base::Normal, {},
         [](P p) { p.challenges = 3, p.openings.resize(4), p.vrf_proof.fill(0xff), p.pk.fill(0); },
         failed + "opening count mismatch"},
        {"zero public key", Base::Normal, [](B b) { std::fill(b.begin() + h::PK.offset, b.begin() + h::PK.end(), 0); }, {},
         "malformed public key"},
        {"zero public key, bad VRF proof", Base::Normal, {}, [](P p) { p.pk.fill(0), p.vrf_proof.fill(0xff); },
         "malformed public key"},
        {"non-canonical public key", Base::Normal, [](B b) { std::fill(b.begin() + h::PK.offset, b.begin() + h::PK.end(), 0xff); }, {},
         "malformed public key"},
        {"public key with bit 255", Base::Normal, [](B b) { b[h::PK.end() - 1] |= 0x80; }, {}, "malformed public key"},
        {"identity public key with bit 255", Base::Normal,
         [](B b) { std::fill(b.begin() + h::PK.offset, b.begin() + h::PK.end(), 0), b[h::PK.end() - 1] = 0x80; }, {},
         "malformed public key"},
        {"public key with bit 255, gamma not an encoding", Base::Normal,
         [](B b) { b[h::PK.end() - 1] |= 0x80, std::fill(b.begin() + GAMMA, b.begin() + VRF_C, 0xff); }, {},
         "malformed public key"},
        {"gamma with bit 255", Base::Normal, [](B b) { b[VRF_C - 1] |= 0x80; }, {}, "malformed proof"},
        {"gamma not an encoding", Base::Normal, [](B b) { std::fill(b.begin() + GAMMA, b.begin() + VRF_C, 0xff); }, {},
         "malformed proof"},
        {"s not canonical", Base::Normal, [](B b) { std::fill(b.begin() + VRF_S, b.begin() + h::VRF_PROOF.end(), 0xff); }, {},
         "malformed proof"},
        {"root changed", Base::Normal, [](B b) { b[h::ROOT.offset] ^= 1; }, {}, "VRF proof verification failed"},
        {"epoch changed", Base::Normal, [](B b) { b[h::EPOCH.offset] ^= 1; }, {}, "VRF proof verification failed"},
        {"VRF challenge changed", Base::Normal, [](B b) { b[VRF_C] ^= 1; }, {}, "VRF proof verification failed"},
        {"another miner's key", Base::Normal, {}, [](P p) { p.pk = small_key(9).public_key().to_bytes(); },
         "VRF proof verification failed"},
        // Openings.
        {"openings 0 and 1 exchanged", Base::Normal, {}, [](P p) { std::swap(p.openings[0], p.openings[1]); },
         failed + "challenge index mismatch"},
        {"target index changed", Base::Normal, [](B b) { b[TARGET + lo::INDEX.offset] ^= 1; }, {}, failed + "challenge index mismatch"},
        {"target label changed", Base::Normal, [](B b) { b[TARGET + lo::LABEL.offset] ^= 1; }, {}, failed + "merkle path failed"},
        {"target path entry changed", Base::Normal, [](B b) { b[TARGET + lo::PATH + lo::PATH_ENTRY * 5] ^= 1; }, {},
         failed + "merkle path failed"},
        {"target path one entry short", Base::Normal, {}, [](P p) { p.openings[0].target.path.pop_back(); },
         failed + "merkle path failed"},
        {"target path one entry long", Base::Normal, {},
         [](P p) { p.openings[0].target.path.push_back(p.openings[0].target.path.back()); },
         failed + "merkle path failed"},
        {"target path entries exchanged", Base::Normal, {},
         [](P p) { std::swap(p.openings[0].target.path[0], p.openings[0].target.path[1]); },
         failed + "merkle path failed"},
        {"prev index changed", Base::Normal, [](B b) { b[PREV + lo::INDEX.offset] ^= 1; }, {}, failed + "prev index mismatch"},
        {"prev label changed", Base::Normal, [](B b) { b[PREV + lo::LABEL.offset] ^= 1; }, {}, failed + "merkle path failed"},
        {"antecedent index changed", Base::Normal, {},
         [](P p) { p.openings[0].parents->antecedent.index += 1; }, failed + "antecedent index mismatch"},
        {"antecedent label changed", Base::Normal, [](B b) { b[ANTECEDENT + lo::LABEL.end() - 1] ^= 1; }, {},
         failed + "merkle path failed"},
        {"antecedent path changed", Base::Normal, [](B b) { b[ANTECEDENT + LABEL_OPENING - 1] ^= 1; }, {},
         failed + "merkle path failed"},
        {"parents dropped above index 0", Base::Normal, {}, [](P p) { p.openings[0].parents.reset(); },
         failed + "antecedent structure mismatch"},
        {"parents added at index 0", Base::IndexZero, {},
         [](P p) {
             Opening& o = p.openings[zero_opening(p)];
             // The opening's own target serves as both parents, so what is refused is that parents
             // are present at index 0 at all.
             o.parents = Parents{o.target, o.target};
         },
         failed + "antecedent structure mismatch"},
        {"label 0 changed", Base::IndexZero, {}, [](P p) { p.openings[zero_opening(p)].target.label[0] ^= 1; },
         failed + "merkle path failed"},
        {"label 0 not of this seed", Base::ForgedLabelZero, {}, {}, failed + "label 0 mismatch"},
        {"label not derived from its parents", Base::ForgedLabels, {}, {}, failed + "label derivation mismatch"},
    };

    for (const Alteration& row : table) {
        SCOPED_TRACE(row.what);
        // Each row encodes its base afresh, so no edit carries over to the next row or into the
        // shared proofs.
        Bytes bytes = base(row.base).to_bytes();
        // A row that leaves this edit as {} holds an empty std::function, which tests false here;
        // calling it would throw.
        if (row.edit_bytes) row.edit_bytes(bytes);
        auto decoded = Proof::from_bytes(bytes);
        // A decoding failure ends the row, because there is no record left to edit or verify.
        if (!decoded) {
            EXPECT_EQ(decoded.error().message(), row.expected);
            continue;
        }
        if (row.edit_record) row.edit_record(*decoded);
        const auto beta = verify(*decoded);
        // An alteration that goes unnoticed compares as "valid", which no row expects, so it shows
        // up as a plain mismatch and error() is read only when there is an error.
        EXPECT_EQ(beta ? std::string("valid") : beta.error().message(), row.expected);
    }
}

// The table means something only if these proofs pass before they are altered. The two forged
// bases are left out because their rows expect a failure with no further edit.
TEST(AlteredProofs, BasesVerifyUnaltered) {
    EXPECT_TRUE(verify(base(Base::Normal)).has_value());
    EXPECT_TRUE(verify(base(Base::IndexZero)).has_value());
    // The index-0 opening carries no parents.
    const Proof& zero = base(Base::IndexZero);
    EXPECT_FALSE(zero.openings[zero_opening(zero)].parents.has_value());
}

TEST(Eligibility, StrictlyBelowThresholdBigEndianFirst32Bytes) {
    Threshold all_ff;
    all_ff.fill(0xff);
    Threshold half{};
    // 0x80 followed by 31 zero bytes, which is 2^255 read big-endian.
    half[0] = 0x80;
    const Threshold zero{};

    VrfOutput beta{};
    beta.fill(0xff);
    EXPECT_FALSE(eligible(beta, all_ff));  // equal is not below
    // Byte 31 is the last one that counts. Lowering it by one puts beta just below the threshold,
    // even though bytes 32 to 63 are still 0xff.
    beta[31] = 0xfe;
    EXPECT_TRUE(eligible(beta, all_ff));
    EXPECT_FALSE(eligible(beta, half));

    VrfOutput low{};
    low[0] = 0x7f;
    low[1] = 0xff;
    EXPECT_TRUE(eligible(low, half));
    // The first 32 bytes now equal half exactly, the smallest value that is refused.
    low[0] = 0x80;
    low[1] = 0x00;
    for (std::size_t i = 32; i < 64; ++i) low[i] = 0;  // bytes 32..63 play no part
    EXPECT_FALSE(eligible(low, half));
    // Nothing lies below a zero threshold: even an all-zero output is only equal to it.
    EXPECT_FALSE(eligible(VrfOutput{}, zero));

    // Byte 0 outweighs every later byte.
    VrfOutput a{};
    a[0] = 0x01;
    Threshold t{};
    t[0] = 0x00;
    // t is now 00 ff ... ff, one less than a, which is 01 00 ... 00. Read with the low byte first,
    // a would be 1 and far below t, so this case catches a reversed comparison.
    for (std::size_t i = 1; i < 32; ++i) t[i] = 0xff;
    EXPECT_FALSE(eligible(a, t));
}

}  // namespace
}  // namespace vesk
