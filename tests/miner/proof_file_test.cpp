#include "miner/proof_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/bytes.hpp"
#include "support/process.hpp"

namespace vesk::miner {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// The combined file is replaced only when it is empty or base64 text throughout, however far into
// the file the first other byte comes.
TEST(CombinedTarget, OnlyBase64TextMayBeReplaced) {
    TempDir dir;
    const auto path = dir / "proofs.b64";
    const std::string text = "AAEC+/9=\n\nBAUG\r\n";
    const std::string long_text = std::string(3 << 20, 'A');
    struct Case {
        const char* name;
        std::string content;
        bool replaceable;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"base64 entries", text, true},
        {"base64 beyond the first piece read", long_text + "QUJD", true},
        {"an identity", "{\n  \"sk\": \"01\"\n}", false},
        {"a NUL in the middle", text + std::string(1, '\0') + text, false},
        {"a space after megabytes of base64", long_text + " ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, c.content);
        auto checked = check_combined_target(path);
        EXPECT_EQ(checked.has_value(), c.replaceable);
        if (checked) {
            EXPECT_EQ(*checked, Target::replaceable);
        } else {
            EXPECT_EQ(checked.error().message, path.string() + " is not a file of base64 proofs; refusing to overwrite it");
        }
    }
    std::filesystem::remove(path);
    EXPECT_EQ(check_combined_target(path).value(), Target::nothing);
}

// Another run creates the file between a failed open and the question whether anything is
// there: the file it made is what gets judged, not an error. One that stays unreadable is refused.
std::expected<platform::FileReader, std::error_code> created_by_a_racing_run(const std::filesystem::path& path) {
    if (std::filesystem::exists(path)) return platform::FileReader::open_regular(path);
    write_text(path, "AAEC");
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

std::expected<platform::FileReader, std::error_code> never_readable(const std::filesystem::path&) {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
}

TEST(CombinedTarget, AFileCreatedDuringTheLookIsJudged) {
    TempDir dir;
    const auto path = dir / "proofs.b64";
    EXPECT_EQ(detail::check_combined_target(path, created_by_a_racing_run).value(), Target::replaceable);
    auto refused = detail::check_proof_target(path, never_readable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, path.string() + " cannot be read; refusing to overwrite it");
}

// A check that finds nothing the first time it is asked, as when another program creates the
// file right after the check: the write must then replace nothing, and judge what appeared.
std::expected<Target, Error> nothing_at_first(const std::filesystem::path& path) {
    static int calls = 0;
    if (calls++ == 0) return Target::nothing;
    return check_proof_target(path);
}

TEST(WriteChecked, AFileThatAppearsAfterTheCheckIsNotReplaced) {
    TempDir dir;
    const auto path = dir / "t.json";
    write_text(path, "{\"sk\": \"...\"}");
    auto written = write_checked(path, as_bytes(std::string("a proof")), nothing_at_first);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, path.string() + " is not a proof file; refusing to overwrite it");
    EXPECT_EQ(read_text(path), "{\"sk\": \"...\"}");
}

}  // namespace
}  // namespace vesk::miner
