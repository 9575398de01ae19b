/*
 * Feeds the same text to each option value parser and checks what it accepts against the text
 * itself. Numbers are printed again and compared as digits, so a wrapped or partly read value
 * shows up as a difference.
 */
#include "miner/option_values.hpp"
#include "targets.hpp"

#include <fmt/format.h>

#include <bit>
#include <cctype>
#include <string_view>

#include "crypto/bytes.hpp"

namespace vesk::fuzz {

namespace {
// The decimal text a successfully read number must have come from: no sign, no leading zeros.
std::string_view canonical_digits(std::string_view text) {
    // One sign at most is dropped, then zeros while another character follows: "-007" becomes "7"
    // and "000" becomes "0".
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    return text;
}
}  // namespace

void option_values(Input input) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());

    if (auto labels = miner::parse_memory(text)) {
        expect(std::has_single_bit(*labels) && *labels >= 4, "a memory size gives a power of two >= 4 labels");
    } else {
        expect(!labels.error().message.empty(), "a refused memory size has a message");
    }

    if (auto threshold = miner::parse_threshold(text)) {
        std::string lower(text);
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        expect(to_hex(*threshold) == lower, "a threshold is its 64 hex digits, read in either case");
    }

    if (auto u = miner::parse_u64(text)) {
        expect(fmt::format("{}", *u) == canonical_digits(text), "an unsigned number is the digits read");
    }
    if (auto i = miner::parse_i64(text)) {
        std::string digits = fmt::format("{}", *i);
        std::string_view magnitude = digits;
        // Dropping the printed minus avoids negating the number, which would overflow for the
        // smallest 64-bit value.
        if (*i < 0) magnitude.remove_prefix(1);
        expect(magnitude == canonical_digits(text), "a signed number is the digits read");
        // front() is read only for a negative number, and empty text has already failed the digit
        // comparison above.
        expect(*i >= 0 || text.front() == '-', "only a minus sign gives a negative number");
    }
}

}  // namespace vesk::fuzz
