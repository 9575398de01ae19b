// Fixed-size byte values (hashes, labels), little-endian integer helpers and hexadecimal text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

using Hash32 = std::array<std::uint8_t, 32>;
using Label = Hash32;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline std::array<std::uint8_t, 8> le64(std::uint64_t v) {
    std::array<std::uint8_t, 8> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return out;
}

inline std::array<std::uint8_t, 2> le16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

// Reads the first 8 bytes of `b` as an unsigned little-endian integer.
inline std::uint64_t read_le64(const std::uint8_t* b) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    return v;
}

inline std::uint16_t read_le16(const std::uint8_t* b) {
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline ByteView as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Lower-case hexadecimal, two digits per byte, in byte order. Constant time in the bytes' values.
std::string to_hex(ByteView bytes);

// Reads hexadecimal in either case. Errors read "Odd number of digits" or
// "Invalid character 'x' at position N" (N counted in bytes from 0). Reading text that is
// hexadecimal takes no branch on the digits' values; only a refused text is looked at to name
// its first bad character.
std::expected<Bytes, std::string> from_hex(std::string_view text);

}  // namespace vesk
