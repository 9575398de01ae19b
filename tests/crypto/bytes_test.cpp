#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "crypto/bytes.hpp"

namespace vesk {
namespace {

// The digit decoder works by arithmetic on the character code: check it against the plain
// definition for every byte value, in the high and the low place of a byte.
TEST(Hex, EveryByteValueAsDigit) {
    for (unsigned c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        int value = -1;
        if (ch >= '0' && ch <= '9') value = ch - '0';
        if (ch >= 'a' && ch <= 'f') value = ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') value = ch - 'A' + 10;

        const auto high = from_hex(std::string{ch, '7'});
        const auto low = from_hex(std::string{'7', ch});
        if (value >= 0) {
            EXPECT_EQ(high.value(), Bytes{static_cast<std::uint8_t>(value << 4 | 7)}) << c;
            EXPECT_EQ(low.value(), Bytes{static_cast<std::uint8_t>(0x70 | value)}) << c;
        } else {
            ASSERT_FALSE(high.has_value()) << c;
            ASSERT_FALSE(low.has_value()) << c;
            EXPECT_TRUE(high.error().starts_with("Invalid character '") && high.error().ends_with("' at position 0"))
                << c << ": " << high.error();
            EXPECT_EQ(low.error(), fmt::format("Invalid character '{}' at position 1", std::string(1, ch))) << c;
        }
    }
}

TEST(Hex, EveryByteValueEncodes) {
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint8_t byte[] = {static_cast<std::uint8_t>(b)};
        EXPECT_EQ(to_hex(byte), fmt::format("{:02x}", b));
    }
}

// The whole text is read before any refusal: the first bad character is the one named, and an
// odd length is reported before any character.
TEST(Hex, RefusalsNameTheFirstProblem) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"1g2h", "Invalid character 'g' at position 1"},
        {"00000000000000000000000000000000000000000000000000000000000000zz",
         "Invalid character 'z' at position 62"},
        {"xyz", "Odd number of digits"},
        {"ab\xc3\xa9", "Invalid character '\xc3\xa9' at position 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(from_hex(c.text).error(), c.error) << c.text;
}

}  // namespace
}  // namespace vesk
