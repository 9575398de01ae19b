// Whole proofs made by an independent implementation, checked byte for byte.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "effort/test_support.hpp"
#include "support/vectors.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::fixed_hex;

// Binary mode keeps every byte of a proof as stored. A file that cannot be opened gives an empty
// string rather than an error, so the caller's size check is what notices it.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProofVectors, GenerationAndVerificationMatchIndependentProofs) {
    VESK_LOAD_VECTORS(doc, "proofs.json");
    const auto& proofs = (*doc)["proofs"].GetArray();
    ASSERT_EQ(proofs.Size(), 2u);

    for (const auto& v : proofs) {
        const std::string file = v["file"].GetString();
        SCOPED_TRACE(file);
        const std::string expected_text = read_text(test::vector_file("proofs") / file);
        const Bytes expected(expected_text.begin(), expected_text.end());
        // The size is checked before anything else uses the bytes: a missing or cut file stops
        // here, not as a long byte mismatch further down. A failed ASSERT returns from the test,
        // so the remaining proofs are then not run.
        ASSERT_EQ(expected.size(), v["bytes"].GetUint64());

        auto key = SecretKey::from_bytes(fixed_hex<32>(v["sk"].GetString()));
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(to_hex(key->public_key().to_bytes()), v["pk"].GetString());
        const std::uint64_t epoch = std::stoull(v["epoch"].GetString());
        const EffortParams params{v["labels"].GetUint64(), static_cast<std::uint16_t>(v["challenges"].GetUint())};

        // Intermediate values: "seed <hex>", "label[i] <hex>", "root <hex>".
        const Hash32 seed = derive_seed(key->public_key().to_bytes(), epoch);
        // These labels are computed apart from prove below, so a mismatch in this loop points to
        // the seed or the label step and not to the root or the openings.
        const LabelArray labels = fill_labels(seed, params.n_labels, {});
        for (const auto& line : v["labels_output"].GetArray()) {
            std::istringstream words(line.GetString());
            std::string name, hex;
            words >> name >> hex;
            if (name == "seed") {
                EXPECT_EQ(to_hex(seed), hex);
            } else if (name == "root") {
                // This compares two fields of the vector with each other; the root computed by
                // prove is compared further down.
                EXPECT_EQ(hex, v["root"].GetString());
            } else {
                ASSERT_EQ(name.rfind("label[", 0), 0u) << name;
                // Dropping six characters leaves the number and the closing bracket, and stoull
                // stops at the bracket: "label[12]" gives "12]" and then 12. The next check keeps
                // that number inside the labels.
                const std::uint64_t i = std::stoull(name.substr(6));
                ASSERT_LT(i, params.n_labels);
                EXPECT_EQ(to_hex(labels[i]), hex) << name;
            }
        }

        const auto proved = prove(*key, epoch, params, {});
        ASSERT_TRUE(proved.has_value());
        EXPECT_EQ(to_hex(proved->dataset.root()), v["root"].GetString());
        std::vector<std::uint64_t> indices;
        for (const auto& o : proved->proof.openings) indices.push_back(o.target.index);
        std::vector<std::uint64_t> expected_indices;
        for (const auto& i : v["challenge_indices"].GetArray()) expected_indices.push_back(i.GetUint64());
        // The comparison is by position, so the openings must stand in the same order as the
        // listed challenges.
        EXPECT_EQ(indices, expected_indices);
        EXPECT_EQ(proved->proof.to_bytes(), expected);

        // The file decodes to the same record, and verifies with the listed beta.
        const auto decoded = Proof::from_bytes(expected);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(*decoded, proved->proof);
        const auto beta = verify(*decoded);
        ASSERT_TRUE(beta.has_value()) << beta.error().message();
        EXPECT_EQ(to_hex(*beta), v["beta"].GetString());
    }
}

}  // namespace
}  // namespace vesk
