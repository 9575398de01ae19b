// Values of the public test vectors for the crypto tests: hex fields, scalars, the group order.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "crypto/bytes.hpp"
#include "support/vectors.hpp"

namespace vesk::test {

// The group order ℓ of ristretto255, little-endian.
inline constexpr Hash32 GROUP_ORDER = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The 32-byte little-endian encoding of the scalar k.
inline std::array<std::uint8_t, 32> scalar_of(std::uint64_t k) {
    std::array<std::uint8_t, 32> out{};
    auto le = le64(k);
    std::copy(le.begin(), le.end(), out.begin());
    return out;
}

inline Bytes hex_bytes(const rapidjson::Value& value) {
    auto bytes = from_hex(value.GetString());
    if (!bytes) {
        ADD_FAILURE() << "bad hex in vectors: " << bytes.error();
        return {};
    }
    return *bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> hex_array(const rapidjson::Value& value) {
    std::array<std::uint8_t, N> out{};
    Bytes bytes = hex_bytes(value);
    if (bytes.size() != N) {
        ADD_FAILURE() << "expected " << N << " bytes in vectors, got " << bytes.size();
        return out;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

}  // namespace vesk::test
