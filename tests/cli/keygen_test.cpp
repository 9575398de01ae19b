/*
 * Runs the program's keygen command as a separate process and checks its exit status, both output
 * streams and the files left on disk. Each test works in its own TempDir, so no state passes
 * between them. A successful run must agree in three places: the printed key, the text of the file
 * and the key loaded back from it. The refusal tests compare the whole error text, then check that
 * what was there before is intact.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/bytes.hpp"
#include "miner/identity.hpp"
#include "support/access.hpp"
#include "support/os_errors.hpp"
#include "support/process.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// The 64 characters after `label` on the line that starts with it.
std::string value_after(const std::string& text, const std::string& label) {
    // The leading line feed ties the label to the start of a line, so a label on the very first
    // line is not found.
    auto at = text.find("\n" + label);
    if (at == std::string::npos) return {};
    return text.substr(at + 1 + label.size(), 64);
}

TEST(Keygen, WritesAnOwnerOnlyIdentityAndPrintsItsPublicKey) {
    TempDir dir;
    auto run = run_miner({"keygen", "--out", "me.json"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    std::string file = read_text(dir / "me.json");
    // Two 64-digit keys and 26 characters of JSON around them, with no line feed at the end: 128 +
    // 26 = 154.
    ASSERT_EQ(file.size(), 154u);
    // The 7 skipped characters are the quoted name, colon, space and opening quote before the
    // digits.
    std::string pk = file.substr(file.find("\"pk\": \"") + 7, 64);
    EXPECT_EQ(run.out,
              "IDENTITY CREATED\n"
              "  pk   " + pk + "\n"
              "  file me.json\n"
              "Keep this file safe. The secret key IS your miner identity.\n");
    // The secret key must reach the file only, never the screen.
    std::string sk = file.substr(file.find("\"sk\": \"") + 7, 64);
    EXPECT_EQ(run.out.find(sk), std::string::npos);

    EXPECT_TRUE(test::owner_only(dir / "me.json"));

    auto key = miner::load_identity(dir / "me.json");
    ASSERT_TRUE(key.has_value()) << key.error().message;
    EXPECT_EQ(to_hex(key->public_key().to_bytes()), value_after(run.out, "  pk   "));
}

TEST(Keygen, DefaultPathIsInTheCurrentFolder) {
    TempDir dir;
    auto run = run_miner({"keygen"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(dir / "vesk-identity.json").size(), 154u);
    EXPECT_NE(run.out.find("\n  file vesk-identity.json\n"), std::string::npos);
}

TEST(Keygen, NeverOverwritesAnythingAtThePath) {
    TempDir dir;
    auto path = (dir / "id.json").string();
    ASSERT_EQ(run_miner({"keygen", "--out", path}).status, 0);
    const std::string first = read_text(path);

    fs::create_directory(dir / "folder");
    std::vector<std::string> targets = {path, (dir / "folder").string()};
#ifndef _WIN32  // symbolic links need a privilege on Windows
    // A check that follows links would take this path for free, since its target does not exist;
    // the link itself must count as something there.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    targets.push_back((dir / "dangling").string());
#endif
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        auto run = run_miner({"keygen", "--out", target});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Error: " + target + " already exists; refusing to overwrite an identity\n");
    }
    EXPECT_EQ(read_text(path), first);
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(Keygen, MissingFolderIsReportedWithTheSystemError) {
    TempDir dir;
    auto run = run_miner({"keygen", "--out", "absent/id.json"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: writing absent/id.json\n\nCaused by:\n    " + path_not_found_text() + "\n");
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

// What an interrupted write left aside at the path goes back there and is refused as existing;
// a second file aside stays and is named. Nothing aside is removed.
TEST(Keygen, AFileLeftAsideGoesBackAndIsNeverRemoved) {
    TempDir dir;
    write_text(dir / ".id.json.old-0000000000aa", "first key");
    write_text(dir / ".id.json.old-0000000000bb", "second key");
    auto run = run_miner({"keygen", "--out", "id.json"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "note: .id.json.old-0000000000bb holds a file that an interrupted write took out of id.json; it is kept there\n"
              "Error: id.json already exists; refusing to overwrite an identity\n");
    // The run fails, yet the first file has been put back at the path, which is why it is refused.
    EXPECT_EQ(read_text(dir / "id.json"), "first key");
    EXPECT_EQ(read_text(dir / ".id.json.old-0000000000bb"), "second key");
}

}  // namespace
}  // namespace vesk::test
