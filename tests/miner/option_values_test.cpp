/*
 * Checks how option text becomes numbers: memory sizes become label counts, decimal text becomes
 * 64-bit integers, and hex becomes a 32-byte threshold. The table tests pin the exact message of a
 * refusal together with its list of causes, so rewording an error breaks them. A memory size is
 * taken in steps whose order shows in the errors: the unit suffix first, then the number, then
 * rounding down to a power of two at 32 bytes a label.
 */
#include "miner/option_values.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace vesk::miner {
namespace {

// One accepted input. labels is what parse_memory must return, and mib is what size_in_mib must
// make of that result, not of the text, so 300MiB pairs with 256.
struct MemoryOk {
    std::string text;
    std::uint64_t labels;
    std::uint64_t mib;
};

TEST(ParseMemory, AcceptedSizes) {
    // The byte count is divided by 32 and rounded down to a power of two: 300MiB is 314572800
    // bytes or 9830400 labels, which drops to 8388608; 5KiB gives 160 and drops to 128. 0KiB shows
    // the floor of 4 labels, and results under 1 MiB report 0.
    const std::vector<MemoryOk> cases = {
        {"256MiB", 8388608, 256},
        {"300MiB", 8388608, 256},
        {"512MiB", 16777216, 512},
        {"1GiB", 33554432, 1024},
        {"5KiB", 128, 0},
        {"1KiB", 32, 0},
        {"0KiB", 4, 0},
        {"100KiB", 2048, 0},
        {"+2GiB", 67108864, 2048},
        {"  256MiB  ", 8388608, 256},
        {"256 MiB", 8388608, 256},
        {"\t256MiB\r\n", 8388608, 256},
        // No-break space, ideographic space, line separator and NEL are White_Space too.
        {"\u00A0256\u3000MiB\u2028\u0085", 8388608, 256},
        {"007KiB", 128, 0},
        // The largest byte count that fits in 64 bits.
        {"17179869183GiB", std::uint64_t{1} << 58, std::uint64_t{1} << 43},
    };
    for (const auto& c : cases) {
        auto n = parse_memory(c.text);
        ASSERT_TRUE(n.has_value()) << c.text << ": " << n.error().message;
        EXPECT_EQ(*n, c.labels) << c.text;
        EXPECT_EQ(size_in_mib(*n), c.mib) << c.text;
    }
}

// causes is empty when the message alone says what is wrong; a bad number carries its reason as
// the one cause. The threshold refusals use this type too.
struct MemoryErr {
    std::string text;
    std::string message;
    std::vector<std::string> causes;
};

TEST(ParseMemory, RefusedSizes) {
    const std::string unit = "memory must end in KiB, MiB or GiB, e.g. 256MiB";
    // The unit is looked at first and its case matters, so 256mib fails on the unit while 1.5GiB
    // gets past it and fails on the number. In 18446744073709551615KiB the number itself fits in
    // 64 bits; multiplying it by 1024 does not.
    const std::vector<MemoryErr> cases = {
        {"256mib", unit, {}},
        {"256MB", unit, {}},
        {"256", unit, {}},
        {"MiB256", unit, {}},
        {"1kB", unit, {}},
        {"", unit, {}},
        {"   ", unit, {}},
        {"iB", unit, {}},
        {"256 MiB.", unit, {}},
        {"MiB", "memory number", {"cannot parse integer from empty string"}},
        {"  MiB", "memory number", {"cannot parse integer from empty string"}},
        {"-1MiB", "memory number", {"invalid digit found in string"}},
        {"1.5GiB", "memory number", {"invalid digit found in string"}},
        {"+MiB", "memory number", {"invalid digit found in string"}},
        {"++1MiB", "memory number", {"invalid digit found in string"}},
        {"2 56MiB", "memory number", {"invalid digit found in string"}},
        {"0x10MiB", "memory number", {"invalid digit found in string"}},
        {"18446744073709551616KiB", "memory number", {"number too large to fit in target type"}},
        // Byte counts that do not fit in 64 bits are refused instead of wrapping around.
        {"17179869184GiB", "memory number", {"number too large to fit in target type"}},
        {"18446744073709551615KiB", "memory number", {"number too large to fit in target type"}},
    };
    for (const auto& c : cases) {
        auto n = parse_memory(c.text);
        ASSERT_FALSE(n.has_value()) << c.text;
        EXPECT_EQ(n.error().message, c.message) << c.text;
        EXPECT_EQ(n.error().causes, c.causes) << c.text;
    }
}

TEST(ParseMemory, EveryCountIsAPowerOfTwoWithinTheRequest) {
    for (std::uint64_t kib = 0; kib <= 4096; ++kib) {
        auto n = parse_memory(std::to_string(kib) + "KiB");
        ASSERT_TRUE(n.has_value());
        EXPECT_TRUE(std::has_single_bit(*n)) << kib;
        EXPECT_GE(*n, 4u) << kib;
        // Zero is left out because the floor of 4 labels takes 128 bytes, more than the request.
        // From 1 KiB up, the result may not exceed what was asked for.
        if (kib > 0) {
            EXPECT_LE(*n * 32, kib * 1024) << kib;
            EXPECT_GT(*n * 64, kib * 1024) << kib;  // the next power of two would not fit
        }
    }
}

// At 32 bytes a label, 32768 labels make 1 MiB. For 2^63 labels, multiplying by 32 first would
// wrap to 0, while dividing by 32768 gives 2^48.
TEST(SizeInMib, RoundsDownWithoutOverflow) {
    EXPECT_EQ(size_in_mib(32767), 0u);
    EXPECT_EQ(size_in_mib(32768), 1u);
    EXPECT_EQ(size_in_mib(8388608), 256u);
    EXPECT_EQ(size_in_mib(std::uint64_t{1} << 63), std::uint64_t{1} << 48);
}

// The unsigned parser does not trim, unlike parse_memory, so a leading blank is an invalid digit.
// It accepts a leading plus, but refuses a minus even before 0.
TEST(ParseIntegers, RustStyleReasons) {
    EXPECT_EQ(parse_u64("18446744073709551615").value(), UINT64_MAX);
    EXPECT_EQ(parse_u64("+0").value(), 0u);
    EXPECT_EQ(parse_u64("18446744073709551616").error(), "number too large to fit in target type");
    EXPECT_EQ(parse_u64("").error(), "cannot parse integer from empty string");
    EXPECT_EQ(parse_u64("-0").error(), "invalid digit found in string");
    EXPECT_EQ(parse_u64(" 1").error(), "invalid digit found in string");
    // The first problem in reading order is the one reported.
    EXPECT_EQ(parse_u64("99999999999999999999x").error(), "number too large to fit in target type");
    EXPECT_EQ(parse_u64("9x9999999999999999999999").error(), "invalid digit found in string");

    EXPECT_EQ(parse_i64("-9223372036854775808").value(), INT64_MIN);
    EXPECT_EQ(parse_i64("9223372036854775807").value(), INT64_MAX);
    EXPECT_EQ(parse_i64("-1").value(), -1);
    EXPECT_EQ(parse_i64("9223372036854775808").error(), "number too large to fit in target type");
    EXPECT_EQ(parse_i64("-9223372036854775809").error(), "number too small to fit in target type");
    EXPECT_EQ(parse_i64("-").error(), "invalid digit found in string");
    EXPECT_EQ(parse_i64("+").error(), "invalid digit found in string");
    EXPECT_EQ(parse_i64("").error(), "cannot parse integer from empty string");
}

TEST(ParseThreshold, Accepted) {
    const std::string lower(64, 'f');
    const std::string upper(64, 'F');
    Threshold all_ff{};
    all_ff.fill(0xff);
    EXPECT_EQ(parse_threshold(lower).value(), all_ff);
    EXPECT_EQ(parse_threshold(upper).value(), all_ff);

    // Text order: the first two characters are the first, most significant, byte.
    auto half = parse_threshold("80" + std::string(62, '0')).value();
    EXPECT_EQ(half[0], 0x80);
    for (std::size_t i = 1; i < half.size(); ++i) EXPECT_EQ(half[i], 0);
    auto mixed = parse_threshold("0aB1" + std::string(58, '0') + "c3").value();
    EXPECT_EQ(mixed[0], 0x0a);
    EXPECT_EQ(mixed[1], 0xb1);
    EXPECT_EQ(mixed[31], 0xc3);
}

TEST(ParseThreshold, Refused) {
    const std::string size = "threshold must be 32 bytes (64 hex chars)";
    // Hex is decoded before the length is compared, so a single f reports an odd digit count and
    // not a wrong size, while empty text decodes to 0 bytes and fails on size. Positions count
    // from 0.
    const std::vector<MemoryErr> cases = {
        {std::string(63, 'f'), "threshold hex", {"Odd number of digits"}},
        {std::string(1, 'f'), "threshold hex", {"Odd number of digits"}},
        {std::string("0x").append(62, 'f'), "threshold hex", {"Invalid character 'x' at position 1"}},
        {std::string(10, 'f') + "g" + std::string(53, 'f'), "threshold hex", {"Invalid character 'g' at position 10"}},
        {std::string(" ").append(63, 'f'), "threshold hex", {"Invalid character ' ' at position 0"}},
        {std::string(62, 'f'), size, {}},
        {std::string(66, 'f'), size, {}},
        {"", size, {}},
    };
    for (const auto& c : cases) {
        auto t = parse_threshold(c.text);
        ASSERT_FALSE(t.has_value()) << c.text;
        EXPECT_EQ(t.error().message, c.message) << c.text;
        EXPECT_EQ(t.error().causes, c.causes) << c.text;
    }
}

}  // namespace
}  // namespace vesk::miner
