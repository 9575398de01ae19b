// The engine's errors as a user reads them and as a test log shows them.
#include <gtest/gtest.h>

#include "crypto/vrf.hpp"
#include "effort/error.hpp"

namespace vesk {
namespace {

// message() puts a prefix for the kind of error before the fixed text; debug() gives the kind's
// name with the text quoted in brackets. Both forms are compared whole, so a change of wording
// fails here.
TEST(EffortErrors, DisplayAndDebug) {
    EXPECT_EQ(EffortError::bad_params(effort_text::CHALLENGES_RULE).message(),
              "invalid parameters: challenges must be >= 1");
    EXPECT_EQ(EffortError::malformed(effort_text::TRUNCATED).message(), "malformed proof: truncated");
    EXPECT_EQ(EffortError::invalid(effort_text::MERKLE_PATH).message(), "verification failed: merkle path failed");
    // A wrapped VRF error keeps its own message with no engine prefix. Only debug() shows the
    // wrapping, as Vrf(...) around the inner form.
    EXPECT_EQ(EffortError::vrf(VrfError::malformed("public key")).message(), "malformed public key");
    EXPECT_EQ(EffortError::vrf(VrfError::invalid_proof()).message(), "VRF proof verification failed");

    EXPECT_EQ(EffortError::bad_params(effort_text::N_LABELS_RULE).debug(),
              "BadParams(\"n_labels must be a power of two >= 4\")");
    EXPECT_EQ(EffortError::malformed(effort_text::ANTECEDENT_TAG).debug(), "Malformed(\"antecedent tag\")");
    EXPECT_EQ(EffortError::invalid(effort_text::LABEL_ZERO).debug(), "Invalid(\"label 0 mismatch\")");
    EXPECT_EQ(EffortError::vrf(VrfError::invalid_proof()).debug(), "Vrf(InvalidProof)");
    EXPECT_EQ(EffortError::vrf(VrfError::malformed("proof")).debug(), "Vrf(Malformed(\"proof\"))");
}

}  // namespace
}  // namespace vesk
