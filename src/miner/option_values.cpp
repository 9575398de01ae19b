#include "miner/option_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "crypto/bytes.hpp"
#include "effort/proof.hpp"

namespace vesk::miner {

namespace {

constexpr std::string_view EMPTY_NUMBER = "cannot parse integer from empty string";
constexpr std::string_view INVALID_DIGIT = "invalid digit found in string";
constexpr std::string_view TOO_LARGE = "number too large to fit in target type";
constexpr std::string_view TOO_SMALL = "number too small to fit in target type";
constexpr std::string_view BAD_UNIT = "memory must end in KiB, MiB or GiB, e.g. 256MiB";

// The UTF-8 encodings of the White_Space code points.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

// Gives the byte length of the match, not a count of characters; 0 means no match and is what ends
// the loop in trim_white_space.
std::size_t white_space_prefix(std::string_view s) {
    for (auto ws : WHITE_SPACE)
        if (s.starts_with(ws)) return ws.size();
    return 0;
}

std::size_t white_space_suffix(std::string_view s) {
    for (auto ws : WHITE_SPACE)
        if (s.ends_with(ws)) return ws.size();
    return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<std::uint64_t, std::string> parse_u64(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string(EMPTY_NUMBER));
    if (text.front() == '+') {
        // A lone sign is reported as an invalid digit, since the empty-string message is kept for
        // text that was empty from the start.
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected(std::string(INVALID_DIGIT));
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The first problem in reading order wins, as a digit-by-digit reader reports it.
    for (char c : text) {
        if (!is_digit(c)) return std::unexpected(std::string(INVALID_DIGIT));
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, digit 5 gives a bound of 1844674407370955161 and passes, reaching
        // the maximum exactly; digit 6 lowers the bound to 1844674407370955160 and is refused.
        if (value > (max - digit) / 10) return std::unexpected(std::string(TOO_LARGE));
        value = value * 10 + digit;
    }
    return value;
}

std::expected<std::int64_t, std::string> parse_i64(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string(EMPTY_NUMBER));
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty()) return std::unexpected(std::string(INVALID_DIGIT));
    }
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::unexpected(std::string(INVALID_DIGIT));
        std::int64_t digit = c - '0';
        if (negative) {
            // Negative numbers are built downwards from zero, as the minimum has no positive
            // counterpart in 64 bits. Division truncates towards zero: at -922337203685477580,
            // digit 8 passes and yields the minimum, while digit 9 is too small.
            if (value < (min + digit) / 10) return std::unexpected(std::string(TOO_SMALL));
            value = value * 10 - digit;
        } else {
            if (value > (max - digit) / 10) return std::unexpected(std::string(TOO_LARGE));
            value = value * 10 + digit;
        }
    }
    return value;
}

// The result is a view into the caller's text, so it must not outlive it; text of white space
// alone becomes empty.
std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
    while (std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
    return text;
}

std::expected<std::uint64_t, Error> parse_memory(std::string_view text) {
    std::string_view s = trim_white_space(text);
    // Keeps the subtraction of 3 below from wrapping around on short text.
    if (s.size() < 3) return std::unexpected(Error(std::string(BAD_UNIT)));
    std::uint64_t unit = 0;
    std::string_view suffix = s.substr(s.size() - 3);
    if (suffix == "GiB") {
        unit = std::uint64_t{1} << 30;
    } else if (suffix == "MiB") {
        unit = std::uint64_t{1} << 20;
    } else if (suffix == "KiB") {
        unit = std::uint64_t{1} << 10;
    } else {
        return std::unexpected(Error(std::string(BAD_UNIT)));
    }
    // The second trim allows a space before the unit, as in "1 GiB"; a bare "GiB" leaves an empty
    // number and fails in parse_u64.
    auto number = parse_u64(trim_white_space(s.substr(0, s.size() - 3)));
    if (!number) return std::unexpected(Error(std::move(number.error())).context("memory number"));
    // A size whose byte count does not fit in 64 bits is refused rather than wrapped around.
    if (*number > std::numeric_limits<std::uint64_t>::max() / unit)
        return std::unexpected(Error(std::string(TOO_LARGE)).context("memory number"));
    // The minimum of 4 takes effect only for a zero size, as 1KiB already makes 32 labels.
    // "100MiB" gives 3276800 labels, rounded down to 2097152, which is 64 MiB.
    std::uint64_t labels = std::max<std::uint64_t>(*number * unit / 32, 4);
    return std::bit_floor(labels);
}

std::uint64_t size_in_mib(std::uint64_t n_labels) {
    // n × 32 / 2^20 without the multiplication, so no count can overflow it.
    return n_labels / 32768;
}

std::expected<Threshold, Error> parse_threshold(std::string_view text) {
    auto bytes = from_hex(text);
    if (!bytes) return std::unexpected(Error(std::move(bytes.error())).context("threshold hex"));
    Threshold out{};
    // The length must match before the copy, which would otherwise run past the fixed-size array
    // or leave its tail zero.
    if (bytes->size() != out.size()) return std::unexpected(Error("threshold must be 32 bytes (64 hex chars)"));
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

std::expected<void, Error> check_challenge_limit(std::uint16_t challenges) {
    if (challenges <= MAX_DECODED_CHALLENGES) return {};
    return std::unexpected(Error(fmt::format(
        "--challenges {} is more than a proof file may hold: verifiers read at most {} challenges", challenges,
        MAX_DECODED_CHALLENGES)));
}

}  // namespace vesk::miner
