#include "platform/command_line.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::platform {
namespace {

struct Utf8Case {
    std::string bytes;
    std::string text;  // as shown: each maximal ill-formed part one U+FFFD
};

const std::vector<Utf8Case> UTF8_CASES = {
    {"plain.bin", "plain.bin"},
    {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
    {"\xFE.bin", "\uFFFD.bin"},
    {"a\xFF" "b\xE2\x9C\x93", "a\uFFFDb\xE2\x9C\x93"},
    {"cut \xE2\x9C", "cut \uFFFD"},               // a truncated character is one part
    {"\xF0\x9F\x98" "x", "\uFFFDx"},
    {"\x80\xBF", "\uFFFD\uFFFD"},                  // lone continuation bytes
    {"\xC0\xAF", "\uFFFD\uFFFD"},                  // overlong
    {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},        // overlong
    {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},        // a surrogate
    {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // U+10FFFF itself
    {std::string("nul\0in", 6), std::string("nul\0in", 6)},
};

TEST(Utf8, IllFormedPartsBecomeReplacementCharacters) {
    for (const auto& c : UTF8_CASES) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(is_utf8(c.bytes), c.bytes == c.text) << c.bytes;
        EXPECT_TRUE(is_utf8(utf8_lossy(c.bytes))) << c.bytes;
    }
}

#ifndef _WIN32
// A path is any bytes on POSIX systems; it is shown as UTF-8 text.
TEST(DisplayPath, ShowsBytesThatAreNotUtf8AsReplacementCharacters) {
    for (const auto& c : UTF8_CASES) EXPECT_EQ(display_path(path_from_argument(c.bytes)), c.text) << c.bytes;
    EXPECT_EQ(display_path(std::filesystem::path("dir\xFF/p.bin")), "dir\uFFFD/p.bin");
}
#else
// Paths from arguments and paths shown: UTF-8 both ways, and text that is not valid becomes
// U+FFFD instead of an exception.
TEST(Paths, Utf8BothWaysAndReplacementForWhatIsNotValid) {
    const auto path = path_from_argument("prüfung µ/id ü.json");
    EXPECT_EQ(path.native(), L"prüfung µ/id ü.json");
    EXPECT_EQ(display_path(path), "prüfung µ/id ü.json");
    EXPECT_EQ(path_from_argument("a\xff.bin").native(), L"a\uFFFD.bin");
    const wchar_t unpaired[] = {L'x', wchar_t(0xD800), L'y', 0};
    EXPECT_EQ(display_path(std::filesystem::path(unpaired)), "x\uFFFDy");
}
#endif

}  // namespace
}  // namespace vesk::platform
