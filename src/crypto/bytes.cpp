#include "crypto/bytes.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "crypto/ct.hpp"

namespace vesk {

// Hexadecimal text carries secret keys, so both directions work on every byte with arithmetic
// alone: no branch and no table lookup depends on a digit's value.

namespace {
// The lower-case digit of a nibble n: '0' + n, plus the 39 between '9' + 1 and 'a' when n > 9.
char hex_digit(unsigned n) { return static_cast<char>('0' + n + (((9u - n) >> 8) & 39u)); }

// The value of hexadecimal digit c in the low four bits, with IS_DIGIT set when c is a digit.
constexpr unsigned IS_DIGIT = 0x100;
unsigned digit_value(unsigned char c) {
    const unsigned num = c ^ 0x30u;                        // '0'..'9' -> 0..9
    const unsigned num_mask = ((num - 10u) >> 8) & 0xffu;  // 0xff when num < 10
    const unsigned alpha = (c & ~0x20u) - 55u;             // 'A'..'F', 'a'..'f' -> 10..15
    const unsigned alpha_mask = (((alpha - 10u) ^ (alpha - 16u)) >> 8) & 0xffu;  // 0xff when 10 <= alpha < 16
    return (num & num_mask) | (alpha & alpha_mask) | (((num_mask | alpha_mask) & 1u) << 8);
}

// The offending character as the user typed it: a whole UTF-8 sequence when it is one.
std::string char_at(std::string_view text, std::size_t pos) {
    auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
    if (pos + len > text.size()) len = 1;
    return std::string(text.substr(pos, len));
}
}  // namespace

std::string to_hex(ByteView bytes) {
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = hex_digit(bytes[i] >> 4u);
        out[2 * i + 1] = hex_digit(bytes[i] & 0x0fu);
    }
    return out;
}

std::expected<Bytes, std::string> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
    Bytes out(text.size() / 2);
    unsigned valid = IS_DIGIT;  // stays set while every character is a digit
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned hi = digit_value(static_cast<unsigned char>(text[2 * i]));
        const unsigned lo = digit_value(static_cast<unsigned char>(text[2 * i + 1]));
        valid &= hi & lo;
        out[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0fu));
    }
    ct::declassify(valid);  // whether the text is hexadecimal is no secret: the caller learns it
    if (valid != 0) return out;

    // Not hexadecimal, so not a key: the text may be looked at to name the first bad character.
    sodium_memzero(out.data(), out.size());
    ct::declassify(text.data(), text.size());
    std::size_t bad = 0;
    while (digit_value(static_cast<unsigned char>(text[bad])) & IS_DIGIT) ++bad;
    return std::unexpected(fmt::format("Invalid character '{}' at position {}", char_at(text, bad), bad));
}

}  // namespace vesk
