#include "miner/proof_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cli/e2e.hpp"
#include "crypto/bytes.hpp"
#include "miner/proofs.hpp"

namespace vesk::miner {
namespace {

using test::full_size_proof;

// Every start of a valid proof, cut anywhere, is one; a whole proof is not, nor anything with a
// field that no valid proof holds there, however little of it is complete, nor a start followed
// by something else (a key in whatever form).
TEST(ProofPrefix, OnlyStartsOfAValidProofCount) {
    const std::string proof = full_size_proof();
    const ByteView as_view = as_bytes(proof);
    const Bytes bytes(as_view.begin(), as_view.end());
    for (std::size_t n = 0; n < bytes.size(); ++n)
        ASSERT_TRUE(is_proof_prefix(ByteView(bytes).first(n))) << n;
    EXPECT_FALSE(is_proof_prefix(bytes));
    EXPECT_TRUE(proof_may_replace(bytes, false));
    EXPECT_FALSE(proof_may_replace(ByteView(bytes).first(100), false));
    const std::string key = test::e2e::GENERATOR_IDENTITY;
    // A byte of each field changed: refused by the time the bytes that show it wrong are in.
    namespace h = proof_header;
    namespace layout = label_opening_layout;
    const std::size_t opening = layout::size(path_length(32));
    const std::size_t prev = h::SIZE + opening + 1, antecedent = prev + opening;
    struct Field {
        const char* name;
        std::size_t at;     // the byte changed
        std::size_t shown;  // how many bytes show it
        std::uint8_t value;  // what it becomes (0 for the tag: a label 0 has no parents)
    };
    const Field fields[] = {
        {"version", 0, 1, 0x42},
        {"label count", h::N_LABELS.offset, h::COUNTS_END, 0x42},
        {"root, through the VRF", h::ROOT.offset, h::SIZE, 0},
        {"VRF proof", h::VRF_PROOF.offset + 40, h::SIZE, 0},
        {"target index", h::SIZE, h::SIZE + 1, 0},
        {"target path", h::SIZE + layout::PATH, h::SIZE + opening, 0},
        {"tag", h::SIZE + opening, h::SIZE + opening + 1, 0},
        {"first parent's index", prev, prev + 1, 0},
        {"first parent's path", prev + layout::PATH, prev + opening, 0},
        {"antecedent's index", antecedent, antecedent + 1, 0},
        {"target label, through its parents", h::SIZE + layout::LABEL.offset, antecedent + layout::LABEL.end(), 0},
        {"antecedent's label", antecedent + layout::LABEL.offset, antecedent + layout::LABEL.end(), 0},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        Bytes changed(bytes);
        changed[field.at] = field.value == 0 && field.at != h::SIZE + opening ? changed[field.at] ^ 0x40 : field.value;
        if (field.at == h::SIZE + opening) changed[field.at] = 0;
        EXPECT_TRUE(is_proof_prefix(ByteView(changed).first(field.shown - 1)) || field.shown - 1 > field.at)
            << "refused before it shows";
        EXPECT_FALSE(is_proof_prefix(ByteView(changed).first(field.shown)));
    }
    // A public key that is no encoding at all (above the field's prime) is refused once it is in.
    Bytes no_key(bytes.begin(), bytes.begin() + h::PK.end());
    std::fill(no_key.begin() + h::PK.offset, no_key.end(), 0xff);
    EXPECT_TRUE(is_proof_prefix(ByteView(no_key).first(h::PK.end() - 1)));
    EXPECT_FALSE(is_proof_prefix(no_key));
    for (const std::size_t cut : {std::size_t{20}, std::size_t{164}, std::size_t{600}}) {
        SCOPED_TRACE(cut);
        const std::string followed = proof.substr(0, cut) + key;
        EXPECT_FALSE(is_proof_prefix(as_bytes(followed)));
    }
    EXPECT_FALSE(is_proof_prefix(as_bytes(proof + "x")));
}

}  // namespace
}  // namespace vesk::miner
