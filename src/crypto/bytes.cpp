#include "crypto/bytes.hpp"

#include <fmt/format.h>

namespace vesk {

std::string to_hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

namespace {
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The offending character as the user typed it: a whole UTF-8 sequence when it is one.
std::string char_at(std::string_view text, std::size_t pos) {
    auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
    if (pos + len > text.size()) len = 1;
    return std::string(text.substr(pos, len));
}
}  // namespace

std::expected<Bytes, std::string> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = hex_value(text[i]);
        if (hi < 0) return std::unexpected(fmt::format("Invalid character '{}' at position {}", char_at(text, i), i));
        int lo = hex_value(text[i + 1]);
        if (lo < 0)
            return std::unexpected(fmt::format("Invalid character '{}' at position {}", char_at(text, i + 1), i + 1));
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

}  // namespace vesk
