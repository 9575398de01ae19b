// The shared vector files beside the project: where they are and one loader for all suites.
// A test whose file is absent skips with a message, or fails where the build requires the
// vectors (VESK_REQUIRE_VECTORS); a file that does not parse fails it.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::test {

inline const std::filesystem::path VECTORS_DIR(VESK_VECTORS_DIR);
inline constexpr bool VECTORS_REQUIRED = VESK_REQUIRE_VECTORS;

inline std::filesystem::path vector_file(std::string_view name) { return VECTORS_DIR / name; }

// The parsed file, or null when it does not exist.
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

}  // namespace vesk::test

// Declares `var` as the parsed vector file `name`; when the file is absent, skips the test, or
// fails it where the build requires the vectors.
#define VESK_LOAD_VECTORS(var, name)                                                           \
    auto var = ::vesk::test::load_vectors(name);                                               \
    if (var) {                                                                                 \
    } else if constexpr (::vesk::test::VECTORS_REQUIRED)                                       \
        GTEST_FAIL() << "test vectors required but not found at "                              \
                     << ::vesk::test::vector_file(name);                                       \
    else                                                                                       \
        GTEST_SKIP() << "test vectors not found at " << ::vesk::test::vector_file(name)
