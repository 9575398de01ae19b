// The verify command run as a real process on files written by mine: the full report, the verdict
// under several thresholds, and every failure with nothing on standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/e2e.hpp"
#include "support/process.hpp"

namespace vesk::test::e2e {
namespace {

// One proof mined once for the whole suite from a fresh keygen identity.
class Verify : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        pk_ = keygen(*dir_ / "id.json");
        mine_run_ = run_miner({"mine", "--identity", "id.json", "--epoch", "42", "--mem", "8KiB", "--out", "proof.bin"},
                              dir_->path());
        proof_ = read_text(*dir_ / "proof.bin");
    }
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override { ASSERT_EQ(mine_run_.status, 0) << mine_run_.err; }

    static fs::path path(const std::string& name) { return *dir_ / name; }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::string pk_;
    static inline RunResult mine_run_;
    static inline std::string proof_;
};

// The report shows the epoch, key and label count that mine used, and the same beta.
TEST_F(Verify, ReportsWhatMineUsed) {
    auto v = verify_file(path("proof.bin"));
    EXPECT_EQ(v.run.err, "");
    EXPECT_TRUE(plain_report(v.run.out));
    EXPECT_EQ(mask_durations(v.run.out), verify_report(42, pk_, 256, v.root, v.beta32, ELIGIBLE));
    EXPECT_EQ(v.beta32.substr(0, 16), beta_hex(line_value(mine_run_.out, "  VRF VERIFIED      beta ")));
    EXPECT_EQ(read_text(path("proof.bin")), proof_) << "verify must not touch the file";
}

// Only the draw line depends on the threshold, and both verdicts exit with status 0. The
// thresholds just above and just below the draw (beta's first 16 bytes followed by all ones or
// all zeros) show that the comparison is big-endian and strict.
TEST_F(Verify, VerdictFollowsTheThreshold) {
    const auto plain = verify_file(path("proof.bin"));
    const std::string b = plain.beta32;
    struct Case {
        std::string threshold;
        std::string verdict;
    };
    const std::vector<Case> cases = {
        {std::string(64, 'f'), ELIGIBLE},
        {std::string(64, 'F'), ELIGIBLE},
        {ZERO_THRESHOLD, NOT_ELIGIBLE},
        {HALF_THRESHOLD, half_threshold_verdict(b)},
        {b + std::string(32, 'f'), ELIGIBLE},
        {b + std::string(32, '0'), NOT_ELIGIBLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        auto v = verify_file(path("proof.bin"), {"--threshold", c.threshold});
        EXPECT_EQ(v.run.err, "");
        EXPECT_EQ(mask_durations(v.run.out), verify_report(42, pk_, 256, plain.root, b, c.verdict));
    }
}

// Every failure: status 1, one report on standard error, nothing on standard output.
TEST_F(Verify, FailuresPrintOnlyTheErrorReport) {
    TempDir dir;
    write_text(dir / "empty.bin", "");
    fs::create_directory(dir / "folder");
    std::string epoch_changed = proof_;
    epoch_changed[2] ^= 1;  // the epoch field starts at byte 2
    write_text(dir / "epoch.bin", epoch_changed);
    std::string version_one = proof_;
    version_one[0] = 1;
    write_text(dir / "version.bin", version_one);
    write_text(dir / "trailing.bin", proof_ + '\0');
    write_text(dir / "short.bin", proof_.substr(0, proof_.size() - 1));

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"empty.bin"}, "Error: malformed proof: truncated\n"},
        {{"short.bin"}, "Error: malformed proof: truncated\n"},
        {{"trailing.bin"}, "Error: malformed proof: trailing bytes\n"},
        {{"folder"}, "Error: reading folder\n\nCaused by:\n    Is a directory\n"},
        {{"absent.bin"}, "Error: reading absent.bin\n\nCaused by:\n    " + file_not_found_text() + "\n"},
        {{"epoch.bin"}, "Error: VRF proof verification failed\n"},
        {{"version.bin"}, "Error: verification failed: unsupported proof version\n"},
        // The threshold is converted before the file is looked at.
        {{"absent.bin", "--threshold", "abc"}, "Error: threshold hex\n\nCaused by:\n    Odd number of digits\n"},
        {{"absent.bin", "--threshold", "0x" + std::string(62, '0')},
         "Error: threshold hex\n\nCaused by:\n    Invalid character 'x' at position 1\n"},
        {{"absent.bin", "--threshold", ""}, "Error: threshold must be 32 bytes (64 hex chars)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"verify"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args[1] + (args.size() > 2 ? " " + args.back() : ""));
        auto run = run_miner(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// What cannot be a proof is refused from its first bytes, however large or endless; a proof-like
// start is read no further than the largest proof it allows plus one byte. Pipes read whole.
TEST_F(Verify, HugeAndEndlessInputsAreRefusedFromTheirStart) {
    TempDir dir;
    write_text(dir / "zeros.bin", "");
    fs::resize_file(dir / "zeros.bin", std::uintmax_t{8} << 30);  // sparse: no disk space taken
    std::string head(164, '\0');
    head[10] = 4;  // n_labels 4
    head[18] = 1;  // one challenge
    write_text(dir / "long.bin", head);
    fs::resize_file(dir / "long.bin", std::uintmax_t{1} << 30);
    std::vector<std::pair<std::string, std::string>> inputs = {
        {(dir / "zeros.bin").string(), "Error: malformed proof: n_labels\n"},
        {(dir / "long.bin").string(), "Error: malformed proof: trailing bytes\n"}};
#ifndef _WIN32
    inputs.emplace_back("/dev/zero", "Error: malformed proof: n_labels\n");
#endif
    for (const auto& [path, err] : inputs) {
        SCOPED_TRACE(path);
        auto run = run_miner({"verify", path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, err);
    }
#ifndef _WIN32
    auto piped = run_process("/bin/sh", {"-c", "cat proof.bin | \"$0\" verify /dev/stdin", VESK_MINER_BINARY},
                             dir_->path());
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(line_value(piped.out, "  identity   "), pk_);
#endif
}

// A report that cannot be written is an error, shown on standard error.
TEST_F(Verify, AFailedWriteToStandardOutputFails) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto run = run_process("/bin/sh", {"-c", "\"$0\" verify proof.bin > /dev/full", VESK_MINER_BINARY}, dir_->path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: writing standard output\n\nCaused by:\n    No space left on device\n");
}

// The most challenges a proof holds: 4096 are mined, written and read back; 4097 and more are
// refused by mine before any work (the file would be refused everywhere), and by verify in a file.
TEST_F(Verify, ChallengeCountsUpToWhatTheDecoderReads) {
    auto most = run_miner({"mine", "--identity", "id.json", "--epoch", "1", "--mem", "1KiB", "--challenges", "4096",
                           "--out", "most.bin"},
                          dir_->path());
    ASSERT_EQ(most.status, 0) << most.err;
    EXPECT_EQ(line_value(most.out, "  challenges "), "4096");
    verify_file(path("most.bin"));

    for (const std::string too_many : {"4097", "65535"}) {
        SCOPED_TRACE(too_many);
        auto refused = run_miner({"mine", "--identity", "id.json", "--epoch", "1", "--mem", "1KiB", "--challenges",
                                  too_many, "--out", "big.bin"},
                                 dir_->path());
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "Error: --challenges " + too_many +
                                   " is more than a proof file may hold: verifiers read at most 4096 challenges\n");
        EXPECT_FALSE(fs::exists(path("big.bin")));
    }

    std::string announced = read_text(path("most.bin"));
    announced[18] = 0x01;  // the challenge count, little-endian: 4097
    announced[19] = 0x10;
    write_text(path("big.bin"), announced);
    auto run = run_miner({"verify", path("big.bin").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: malformed proof: challenges\n");
}

}  // namespace
}  // namespace vesk::test::e2e
