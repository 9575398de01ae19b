// Every command with non-ASCII folder and file names, given as arguments and as the current
// folder: the files land under the names given and the reports show those names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/e2e.hpp"
#include "support/process.hpp"

namespace vesk::test::e2e {
namespace {

fs::path from_utf8(const std::string& text) { return fs::path(reinterpret_cast<const char8_t*>(text.c_str())); }

std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The names in a folder as UTF-8, sorted.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(utf8(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(NonAsciiPaths, EveryCommandInAFolderNamedPrufungMu) {
    TempDir dir;
    const std::string folder = utf8(dir.path() / from_utf8("prüfung µ"));
    ASSERT_TRUE(fs::create_directory(from_utf8(folder)));

    const std::string identity = folder + "/id ü.json";
    auto keygen = run_miner({"keygen", "--out", identity});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    EXPECT_NE(keygen.out.find("\n  file " + identity + "\n"), std::string::npos) << keygen.out;
    EXPECT_EQ(pk_of_identity(from_utf8(identity)), line_value(keygen.out, "  pk   "));

    const std::string proof = folder + "/proof µ.bin";
    auto mine = run_miner({"mine", "--identity", identity, "--epoch", "3", "--mem", "1KiB", "--out", proof});
    ASSERT_EQ(mine.status, 0) << mine.err;
    EXPECT_EQ(line_value(mine.out, "  proof file "), proof);
    ASSERT_TRUE(fs::is_regular_file(from_utf8(proof)));

    auto verified = run_miner({"verify", proof});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(line_value(verified.out, "  identity   "), line_value(keygen.out, "  pk   "));

    const std::string out_dir = folder + "/stapel ü";
    auto batch = run_miner({"batch", "--count", "2", "--epoch", "3", "--mem", "1KiB", "--out-dir", out_dir});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(line_value(batch.out, "  combined file    "), inside(out_dir, "proofs.b64"));
    EXPECT_EQ(names(from_utf8(out_dir)),
              (std::vector<std::string>{"id-1.json", "id-2.json", "proof-1.bin", "proof-2.bin", "proofs.b64"}));

    // The same folder as the current folder, with the default names.
    auto here = run_miner({"keygen"}, from_utf8(folder));
    ASSERT_EQ(here.status, 0) << here.err;
    auto mined_here = run_miner({"mine", "--epoch", "4", "--mem", "1KiB"}, from_utf8(folder));
    ASSERT_EQ(mined_here.status, 0) << mined_here.err;
    auto verified_here = run_miner({"verify", "vesk-proof.bin"}, from_utf8(folder));
    EXPECT_EQ(verified_here.status, 0) << verified_here.err;
    EXPECT_EQ(names(from_utf8(folder)), (std::vector<std::string>{"id ü.json", "proof µ.bin", "stapel ü",
                                                                     "vesk-identity.json", "vesk-proof.bin"}));
}

// Names that Windows takes for devices: the .exe refuses them, by name, for every file it writes,
// where the bytes would otherwise reach a device while the report named a file. Elsewhere they
// are ordinary names.
TEST(DeviceNames, RefusedByEveryCommandOnWindowsOrdinaryElsewhere) {
    TempDir dir;
    write_text(dir / "id.json", GENERATOR_IDENTITY);
    auto keygen = run_miner({"keygen", "--out", "aux.json"}, dir.path());
    auto mine = run_miner({"mine", "--identity", "id.json", "--epoch", "1", "--mem", "1KiB", "--out", "COM1.bin"},
                          dir.path());
    auto batch = run_miner({"batch", "--count", "1", "--epoch", "1", "--mem", "1KiB", "--out-dir", "con.txt"},
                           dir.path());
#ifdef _WIN32
    const std::string cause = "\n\nCaused by:\n    Windows reserves this name for a device (CON, PRN, AUX, NUL, COM1 "
                              "to COM9, LPT1 to LPT9, also with an extension); choose another name\n";
    EXPECT_EQ(keygen.status, 1);
    EXPECT_EQ(keygen.out, "");
    EXPECT_EQ(keygen.err, "Error: writing aux.json" + cause);
    EXPECT_EQ(mine.status, 1);
    EXPECT_EQ(mine.out, "");  // refused before any label is mined
    EXPECT_EQ(mine.err, "Error: writing COM1.bin" + cause);
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.out, "");
    EXPECT_EQ(batch.err, "Error: creating con.txt" + cause);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"id.json"});
#else
    EXPECT_EQ(keygen.status, 0) << keygen.err;
    EXPECT_EQ(mine.status, 0) << mine.err;
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"COM1.bin", "aux.json", "con.txt", "id.json"}));
    EXPECT_EQ(names(dir / "con.txt"), (std::vector<std::string>{"id-1.json", "proof-1.bin", "proofs.b64"}));
#endif
}

}  // namespace
}  // namespace vesk::test::e2e
