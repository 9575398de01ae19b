// The parameter check: which rule fails first, and its text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "effort/error.hpp"
#include "effort/params.hpp"

namespace vesk {
namespace {

TEST(Params, NLabelsRuleComesFirst) {
    struct Case {
        std::uint64_t n;
        std::uint16_t c;
        std::string_view text;  // empty: accepted
    };
    // Zero labels with zero challenges breaks both rules and must report the label count, which
    // fixes the order. 2 is a power of two but too small, and 2^63 + 1 catches a test that looks
    // only at the top bit.
    const Case cases[] = {
        {4, 1, ""},
        {1ull << 40, 65535, ""},
        {1ull << 63, 1, ""},
        {0, 1, effort_text::N_LABELS_RULE},
        {2, 1, effort_text::N_LABELS_RULE},
        {3, 1, effort_text::N_LABELS_RULE},
        {6, 1, effort_text::N_LABELS_RULE},
        {(1ull << 63) + 1, 1, effort_text::N_LABELS_RULE},
        {0, 0, effort_text::N_LABELS_RULE},
        {4, 0, effort_text::CHALLENGES_RULE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.c));
        const auto r = check_params(c.n, c.c);
        if (c.text.empty()) {
            EXPECT_TRUE(r.has_value());
        } else {
            // The error may be read only once the result is known to hold one, so a wrongly
            // accepted row ends the test here.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), EffortError::bad_params(c.text));
        }
    }
}

}  // namespace
}  // namespace vesk
