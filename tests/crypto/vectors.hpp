// Loading of the public test vectors (JSON under VESK_VECTORS_DIR) for the crypto tests.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/bytes.hpp"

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

inline std::filesystem::path vector_file(std::string_view name) {
    return std::filesystem::path(VESK_VECTORS_DIR) / name;
}

// The parsed file, or null when it does not exist. A file that exists but does not parse is a
// test failure.
inline std::unique_ptr<rapidjson::Document> load_vectors(std::string_view name) {
    std::ifstream in(vector_file(name), std::ios::binary);
    if (!in) return nullptr;
    std::string json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto doc = std::make_unique<rapidjson::Document>();
    doc->Parse(json.c_str());
    if (doc->HasParseError() || !doc->IsObject()) {
        ADD_FAILURE() << "cannot parse " << vector_file(name);
        return nullptr;
    }
    return doc;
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

// Declares `var` as the parsed vector file `name`, or skips the test when it is absent.
#define VESK_LOAD_VECTORS(var, name)                                                           \
    auto var = ::vesk::test::load_vectors(name);                                               \
    if (!var) GTEST_SKIP() << "test vectors not found at " << ::vesk::test::vector_file(name)
