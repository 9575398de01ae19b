// The mine command run as a real process: its report byte for byte (durations masked), the proof
// file it writes, its failures in order, and the two whole proofs of the shared vectors.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/e2e.hpp"
#include "support/process.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace vesk::test::e2e {
namespace {

class Mine : public ::testing::Test {
protected:
    void SetUp() override { write_text(dir_ / "id.json", GENERATOR_IDENTITY); }

    // mine with the generator identity in the temporary folder; `extra` goes last.
    RunResult mine(std::uint64_t epoch, const std::string& mem, const std::string& out,
                   const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"mine", "--identity", "id.json", "--epoch", std::to_string(epoch),
                                         "--mem", mem, "--out", out};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_miner(args, dir_.path());
    }

    TempDir dir_;
};

// The verdict line follows the threshold while the proof itself does not change; the report is
// complete byte for byte and the printed size and beta match the written file.
TEST_F(Mine, ReportAndVerdictForEachThreshold) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string verdict;
    };
    const std::vector<Case> cases = {
        {"default threshold", {}, ELIGIBLE},
        {"upper-case all ones", {"--threshold", std::string(64, 'F')}, ELIGIBLE},
        {"all zero", {"--threshold", ZERO_THRESHOLD}, NOT_ELIGIBLE},
    };
    std::set<std::string> files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = std::string("p-") + std::to_string(files.size()) + ".bin";
        auto run = mine(7, "1KiB", out, c.extra);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(plain_report(run.out));
        ASSERT_TRUE(fs::is_regular_file(dir_ / out));

        auto v = verify_file(dir_ / out);
        EXPECT_EQ(mask_durations(run.out), mine_header(7, 32, 0, 16) + mine_report(fs::file_size(dir_ / out),
                                                                                   v.beta32.substr(0, 16),
                                                                                   c.verdict, out));
        // The generation time is measured, not left at nothing.
        EXPECT_EQ(run.out.find(" bytes in 0.00ns"), std::string::npos) << run.out;
        files.insert(read_text(dir_ / out));
    }
    EXPECT_EQ(files.size(), 1u) << "the threshold must not change the proof";
}

// With 0x80 and 31 zero bytes the verdict is decided by the first byte of beta alone; over a few
// epochs of a fixed key both verdicts turn up, each agreeing with verify under the same threshold.
TEST_F(Mine, HalfThresholdFollowsTheFirstByteOfBeta) {
    std::set<std::string> seen;
    for (std::uint64_t epoch = 1; epoch <= 16 && seen.size() < 2; ++epoch) {
        SCOPED_TRACE(epoch);
        auto run = mine(epoch, "1KiB", "half.bin", {"--threshold", HALF_THRESHOLD});
        ASSERT_EQ(run.status, 0) << run.err;
        auto v = verify_file(dir_ / "half.bin", {"--threshold", HALF_THRESHOLD});
        const std::string verdict = half_threshold_verdict(v.beta32);
        EXPECT_EQ(mask_durations(run.out),
                  mine_header(epoch, 32, 0, 16) +
                      mine_report(fs::file_size(dir_ / "half.bin"), v.beta32.substr(0, 16), verdict, "half.bin"));
        EXPECT_EQ(line_value(v.run.out, "  draw       "), verdict);
        seen.insert(verdict);
    }
    EXPECT_EQ(seen.size(), 2u) << "both verdicts expected within 16 epochs";
}

// Proofs are a function of key, epoch, memory size and challenge count only.
TEST_F(Mine, SameInputsGiveByteIdenticalFiles) {
    const std::string pk = keygen(dir_ / "fresh.json");
    auto run_with = [&](const std::string& epoch, const std::string& out) {
        return run_miner({"mine", "--identity", "fresh.json", "--epoch", epoch, "--mem", "8KiB", "--challenges", "4",
                          "--out", out},
                         dir_.path());
    };
    auto first = run_with("9", "a.bin");
    auto second = run_with("9", "b.bin");
    auto other_epoch = run_with("10", "c.bin");
    for (const auto* run : {&first, &second, &other_epoch}) {
        ASSERT_EQ(run->status, 0) << run->err;
        EXPECT_EQ(run->err, "");
    }
    EXPECT_EQ(read_text(dir_ / "a.bin"), read_text(dir_ / "b.bin"));
    EXPECT_NE(read_text(dir_ / "a.bin"), read_text(dir_ / "c.bin"));
    auto v = verify_file(dir_ / "a.bin");
    EXPECT_EQ(mask_durations(first.out), mine_header(9, 256, 0, 4) + mine_report(fs::file_size(dir_ / "a.bin"),
                                                                                 v.beta32.substr(0, 16), ELIGIBLE,
                                                                                 "a.bin"));
    EXPECT_EQ(line_value(v.run.out, "  identity   "), pk);
    EXPECT_EQ(line_value(v.run.out, "  epoch      "), "9");
    EXPECT_EQ(line_value(v.run.out, "  dataset    "), "256 labels");
}

// The smallest datasets: openings of index 0 carry no parents and make the proof shorter by
// 80 + 64·d bytes each; the printed size is still the file's size and the file verifies.
TEST_F(Mine, SmallestDatasetsStillRoundTrip) {
    struct Case {
        std::string mem;
        std::uint64_t labels;
        std::uint64_t depth;
    };
    for (const auto& c : std::vector<Case>{{"0KiB", 4, 2}, {" 5 KiB ", 128, 7}}) {
        SCOPED_TRACE(c.mem);
        auto run = mine(3, c.mem, "small.bin");
        ASSERT_EQ(run.status, 0) << run.err;
        const auto size = fs::file_size(dir_ / "small.bin");
        const std::uint64_t full = 164 + 16 * (121 + 96 * c.depth);
        ASSERT_LE(size, full);
        EXPECT_EQ((full - size) % (80 + 64 * c.depth), 0u) << size;
        auto v = verify_file(dir_ / "small.bin");
        EXPECT_EQ(mask_durations(run.out),
                  mine_header(3, c.labels, 0, 16) + mine_report(size, v.beta32.substr(0, 16), ELIGIBLE, "small.bin"));
        EXPECT_EQ(line_value(v.run.out, "  dataset    "), std::to_string(c.labels) + " labels");
    }
}

// Every failure before the write: status 1, the report on standard error, nothing or only the
// header on standard output, and the proof file already at --out left as it was. The identity
// is checked before the threshold, the threshold before the memory size.
TEST_F(Mine, FailuresLeaveAnExistingProofUntouched) {
    write_text(dir_ / "bad-sk.json", identity_text(std::string(62, 'a'), GENERATOR_PK));
    const std::string bad_mem = "256MB";
    const std::string bad_hex = "zz" + std::string(62, '0');
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"missing identity, all else bad too",
         {"--identity", "absent.json", "--threshold", bad_hex, "--mem", bad_mem},
         "",
         "Error: reading absent.json\n\nCaused by:\n    " + file_not_found_text() + "\n"},
        {"unusable identity, all else bad too",
         {"--identity", "bad-sk.json", "--threshold", bad_hex, "--mem", bad_mem},
         "",
         "Error: secret key must be 32 bytes\n"},
        {"bad threshold digit before bad memory",
         {"--identity", "id.json", "--threshold", bad_hex, "--mem", bad_mem},
         "",
         "Error: threshold hex\n\nCaused by:\n    Invalid character 'z' at position 0\n"},
        {"short threshold before bad memory",
         {"--identity", "id.json", "--threshold", std::string(62, 'f'), "--mem", bad_mem},
         "",
         "Error: threshold must be 32 bytes (64 hex chars)\n"},
        {"memory without unit", {"--identity", "id.json", "--mem", bad_mem}, "",
         "Error: memory must end in KiB, MiB or GiB, e.g. 256MiB\n"},
        {"memory without number", {"--identity", "id.json", "--mem", "MiB"}, "",
         "Error: memory number\n\nCaused by:\n    cannot parse integer from empty string\n"},
        {"no challenges, after the header",
         {"--identity", "id.json", "--mem", "1KiB", "--challenges", "0"},
         mine_header(1, 32, 0, 0),
         "Error: invalid parameters: challenges must be >= 1\n"},
        {"no challenges reported before a dataset beyond memory",
         {"--identity", "id.json", "--mem", "65536GiB", "--challenges", "0"},
         mine_header(1, std::uint64_t{1} << 41, std::uint64_t{1} << 26, 0),
         "Error: invalid parameters: challenges must be >= 1\n"},
        {"more challenges than a verifier reads, before the header",
         {"--identity", "id.json", "--mem", "1KiB", "--challenges", "4097"},
         "",
         "Error: --challenges 4097 is more than a proof file may hold: verifiers read at most 4096 challenges\n"},
    };
    ASSERT_EQ(mine(9, "1KiB", "keep.bin").status, 0);
    const std::string previous = read_text(dir_ / "keep.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir_ / "keep.bin", previous);
        std::vector<std::string> args = {"mine", "--epoch", "1", "--out", "keep.bin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = run_miner(args, dir_.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(read_text(dir_ / "keep.bin"), previous);
    }
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"bad-sk.json", "id.json", "keep.bin"}));
}

// A write that is bound to fail fails before any label is mined, with the error the write would
// give: a missing folder, a folder at the path. Even a dataset of gigabytes is never begun.
TEST_F(Mine, OutThatCannotBeWrittenFailsBeforeMining) {
    fs::create_directory(dir_ / "folder");
    for (const auto& [out, cause] : {std::pair{std::string("nowhere/p.bin"), path_not_found_text()},
                                     {std::string("folder"), std::string("Is a directory")}}) {
        SCOPED_TRACE(out);
        auto run = mine(2, "4GiB", out);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Error: writing " + out + "\n\nCaused by:\n    " + cause + "\n");
    }
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_EQ(entries(dir_ / "folder"), std::vector<std::string>{});
}

#ifndef _WIN32
// A disk mistyped for --out is never written, whatever the rights to write it: refused before any
// label is mined. (A device node of a number no driver has, so that nothing could reach a disk.)
TEST_F(Mine, OutThatIsABlockDeviceIsRefused) {
    if (::mknod((dir_ / "disk").c_str(), S_IFBLK | 0600, ::makedev(240, 0)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    auto run = mine(2, "1KiB", "disk");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: disk is not a proof file; refusing to overwrite it\n");
}
#endif

// A dataset beyond the machine's memory (64 TiB of labels) is refused after the header with a
// report naming the bytes the proof needs in all (labels, stored tree levels and 16 MiB of
// room for the rest of the process), before any label is made; nothing is written.
TEST_F(Mine, DatasetBeyondMemoryIsRefusedWithAReport) {
    auto run = mine(2, "65536GiB", "p.bin");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, mine_header(2, std::uint64_t{1} << 41, std::uint64_t{1} << 26, 16));
    EXPECT_TRUE(run.err.starts_with("Error: cannot allocate 70918516768736 bytes of memory for the dataset and its Merkle tree\n"))
        << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "p.bin"));
}

#ifndef _WIN32  // address-space limits are POSIX
// Under an address-space limit that holds both blocks of the default dataset but not the rest of
// the process, the run is refused before the work, by what the proof needs in all against what
// is available, and never by the size of one block.
TEST_F(Mine, AddressSpaceLimitIsRefusedForTheWholeProof) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    VESK_SKIP_WHERE_EMULATED(LIMITS_BIND_QEMU);
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory alone is beyond any such limit";
#endif
    auto run = run_process("/usr/bin/prlimit", {"--as=278000000", VESK_MINER_BINARY, "mine", "--identity", "id.json",
                                                "--epoch", "2", "--out", "p.bin"},
                           dir_.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, mine_header(2, 8388608, 256, 16));
    const std::string refusal =
        "Error: cannot allocate 287309792 bytes of memory for the dataset and its Merkle tree\n\nCaused by:\n    only ";
    EXPECT_TRUE(run.err.starts_with(refusal) && run.err.ends_with(" bytes of memory are available\n")) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "p.bin"));
}
#endif

// The identity file in use given as --out, by its name or through any link, is refused before
// any work: the proof would take the place of the secret key.
TEST_F(Mine, RefusesToWriteOverTheIdentityFileInUse) {
    fs::create_hard_link(dir_ / "id.json", dir_ / "hard.json");
    std::vector<std::string> outs = {"id.json", "./id.json", "hard.json"};
#ifndef _WIN32  // symbolic links need a privilege on Windows
    fs::create_symlink("id.json", dir_ / "soft.json");
    outs.push_back("soft.json");
#endif
    for (const auto& out : outs) {
        SCOPED_TRACE(out);
        auto run = mine(1, "1KiB", out);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Error: --out " + out + " is the identity file; refusing to overwrite it\n");
        EXPECT_EQ(read_text(dir_ / "id.json"), GENERATOR_IDENTITY);
    }
}

// The same text in UTF-16 or UTF-32 (little-endian, with a byte order mark).
std::string widened(const std::string& text, std::size_t width) {
    std::string out = std::string("\xff\xfe", 2) + std::string(width - 2, '\0');
    for (char c : text) out += c + std::string(width - 1, '\0');
    return out;
}

// An existing file at --out is replaced whole only when it is a proof, an empty file or a proof
// cut short, no tail of the old content left; anything else is refused before any work, however
// it holds a key (or whatever else it holds), and left as it was.
TEST_F(Mine, OutReplacesOnlyAProof) {
    ASSERT_EQ(mine(4, "1KiB", "reference.bin").status, 0);
    ASSERT_EQ(mine(5, "1KiB", "larger.bin", {"--challenges", "40"}).status, 0);
    const std::string reference = read_text(dir_ / "reference.bin");
    const std::string larger = read_text(dir_ / "larger.bin");
    const std::string sk = "\"sk\": \"" + GENERATOR_SK + "\"";
    const std::string pk = "\"pk\": \"" + GENERATOR_PK + "\"";
    struct Case {
        const char* name;
        std::string old;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"a larger proof", larger, true},
        {"an empty file", "", true},
        {"a proof cut short", larger.substr(0, larger.size() / 2), true},
        {"a proof's first byte", larger.substr(0, 1), true},
        {"a proof with one byte more", reference + "x", false},
        {"text as long as two proofs", std::string(reference.size() * 2, 'x'), false},
        {"an identity", GENERATOR_IDENTITY, false},
        {"an identity whose key is no scalar", identity_text(std::string(64, '0'), GENERATOR_PK), false},
        {"an identity padded past 64 KiB", GENERATOR_IDENTITY + std::string(64 * 1024, ' '), false},
        {"an identity in UTF-16", widened(GENERATOR_IDENTITY, 2), false},
        {"an identity in UTF-32", widened(GENERATOR_IDENTITY, 4), false},
        {"an identity with trailing text", GENERATOR_IDENTITY + "\n# my key", false},
        {"an identity with a trailing NUL", GENERATOR_IDENTITY + std::string(1, '\0'), false},
        {"a doubled sk", "{" + sk + ", " + sk + ", " + pk + "}", false},
        {"an sk alone", "{" + sk + "}", false},
        {"an identity one level down", "{\"key\": " + GENERATOR_IDENTITY + "}", false},
        {"an identity after a comment line", "// mine\n" + GENERATOR_IDENTITY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir_ / "p.bin", c.old);
        auto run = mine(4, "1KiB", "p.bin");
        if (c.replaced) {
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(read_text(dir_ / "p.bin"), reference);
            EXPECT_EQ(mask_durations(line_value(run.out, "  PROOF GENERATED   ")),
                      std::to_string(reference.size()) + " bytes in <T>");
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "Error: p.bin is not a proof file; refusing to overwrite it\n");
            EXPECT_TRUE(read_text(dir_ / "p.bin") == c.old);
        }
    }
}

#ifndef _WIN32  // file modes, pipes and device paths are POSIX
// A file that cannot be read cannot be told from an identity: it is refused, its mode kept.
TEST_F(Mine, OutThatCannotBeReadIsRefused) {
    write_text(dir_ / "p.bin", GENERATOR_IDENTITY);
    fs::permissions(dir_ / "p.bin", fs::perms::owner_write);
    auto run = mine(4, "1KiB", "p.bin");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // As root the file is read after all, and refused for what it holds.
    EXPECT_TRUE(run.err.starts_with("Error: p.bin cannot be read; refusing to overwrite it\n") ||
                run.err == "Error: p.bin is not a proof file; refusing to overwrite it\n")
        << run.err;
    EXPECT_EQ(fs::status(dir_ / "p.bin").permissions(), fs::perms::owner_write);
    fs::permissions(dir_ / "p.bin", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(dir_ / "p.bin"), GENERATOR_IDENTITY);
}

// The identity may come through a pipe (process substitution) and the proof go to a device:
// neither is a file that a proof could take the place of.
TEST_F(Mine, IdentityFromAPipeAndProofToADevice) {
    auto run = run_process(
        "/bin/sh",
        {"-c", "cat id.json | \"$0\" mine --identity /dev/stdin --epoch 1 --mem 1KiB --out /dev/null", VESK_MINER_BINARY},
        dir_.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(line_value(run.out, "  proof file "), "/dev/null");
}
#endif

// An identity saved at --out while the proof is being mined (nothing was there when the run
// started) is not written over: the proof is moved into place only where nothing is.
TEST_F(Mine, IdentityMadeAtOutWhileMiningIsKept) {
    auto mining = std::async(std::launch::async, [&] { return mine(1, "64MiB", "t.json"); });
    const std::string pk = keygen(dir_ / "t.json");
    auto mined = mining.get();
    EXPECT_EQ(mined.status, 1);
    // Refused as a key, or, caught while keygen still has it open, as a file being written.
    EXPECT_TRUE(mined.err.ends_with("Error: t.json is not a proof file; refusing to overwrite it\n") ||
                mined.err.ends_with("Error: t.json is being written by another program; refusing to overwrite it\n"))
        << mined.err;
    EXPECT_EQ(pk_of_identity(dir_ / "t.json"), pk);
}

// A saver that creates the path first and writes later (a decryption waiting for its passphrase,
// a copy over the network, an editor's truncate-then-write) while mine works: the empty file it
// made is judged as new, never replaced for being empty, and the key it then writes is kept.
TEST_F(Mine, AFileCreatedAtOutWhileMiningIsNotReplacedForBeingEmpty) {
    auto mining = std::async(std::launch::async, [&] { return mine(1, "64MiB", "t.bin"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::FILE* saver = std::fopen((dir_ / "t.bin").string().c_str(), "wb");
    ASSERT_NE(saver, nullptr);
    auto mined = mining.get();
    std::fputs(GENERATOR_IDENTITY.c_str(), saver);
    std::fclose(saver);
    EXPECT_EQ(mined.status, 1);
    EXPECT_EQ(read_text(dir_ / "t.bin"), GENERATOR_IDENTITY);
#ifndef _WIN32  // Windows cannot move a file that its saver holds without sharing its removal
    EXPECT_TRUE(mined.err.ends_with("Error: t.bin is not a proof file; refusing to overwrite it\n") ||
                mined.err.ends_with("Error: t.bin is being written by another program; refusing to overwrite it\n"))
        << mined.err;
#endif
}

// An empty or cut-off file that another program holds open for writing is refused before any
// work, however replaceable its content; once it is closed it is replaced.
TEST_F(Mine, AFileBeingWrittenElsewhereIsRefusedBeforeMining) {
    write_text(dir_ / "t.bin", "");
    std::FILE* saver = std::fopen((dir_ / "t.bin").string().c_str(), "ab");
    ASSERT_NE(saver, nullptr);
    auto refused = mine(1, "1KiB", "t.bin");
    std::fclose(saver);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Error: t.bin is being written by another program; refusing to overwrite it\n");
    EXPECT_EQ(read_text(dir_ / "t.bin"), "");
    auto replaced = mine(1, "1KiB", "t.bin");
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"id.json", "t.bin"}));
}

// What a killed write left aside at the output is dealt with before any work: a key goes back
// to a free path, or in place of the proof there, and is refused; a second key stays aside and
// is named.
TEST_F(Mine, WhatAKilledWriteLeftAsideIsDealtWithBeforeMining) {
    const std::string refusal = "Error: t.bin is not a proof file; refusing to overwrite it\n";
    write_text(dir_ / ".t.bin.old-0123456789ab", GENERATOR_IDENTITY);
    auto put_back = mine(1, "1KiB", "t.bin");
    EXPECT_EQ(put_back.status, 1);
    EXPECT_EQ(put_back.out, "");
    EXPECT_EQ(put_back.err, refusal);
    EXPECT_EQ(read_text(dir_ / "t.bin"), GENERATOR_IDENTITY);

    fs::remove(dir_ / "t.bin");
    ASSERT_EQ(mine(1, "1KiB", "t.bin").status, 0);
    write_text(dir_ / ".t.bin.old-0123456789ab", GENERATOR_IDENTITY);
    auto over_a_proof = mine(1, "1KiB", "t.bin");
    EXPECT_EQ(over_a_proof.err, refusal);
    EXPECT_EQ(read_text(dir_ / "t.bin"), GENERATOR_IDENTITY);
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"id.json", "t.bin"}));

    fs::remove(dir_ / "t.bin");
    write_text(dir_ / ".t.bin.old-0000000000aa", GENERATOR_IDENTITY);
    write_text(dir_ / ".t.bin.old-0000000000bb", "another key");
    auto two = mine(1, "1KiB", "t.bin");
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(two.err, std::string("note: .t.bin.old-0000000000bb") +
                           " holds a file that an interrupted write took out of t.bin; it is kept there\n" + refusal);
    EXPECT_EQ(read_text(dir_ / "t.bin"), GENERATOR_IDENTITY);
    EXPECT_EQ(read_text(dir_ / ".t.bin.old-0000000000bb"), "another key");
}

#ifndef _WIN32  // the names of open descriptors are POSIX
// Standard output as --out: into a pipe the proof goes between the header and the report, and a
// redirected file gets the same, never replaced by another file.
TEST_F(Mine, OutToStandardOutputWritesWhereItLeads) {
    auto piped = mine(1, "1KiB", "/dev/stdout");
    ASSERT_EQ(piped.status, 0) << piped.err;
    const std::string header = mine_header(1, 32, 0, 16);
    ASSERT_TRUE(piped.out.starts_with(header));
    const auto report = piped.out.find("\n  PROOF GENERATED   ");
    ASSERT_NE(report, std::string::npos);
    const std::string proof = piped.out.substr(header.size(), report - header.size());
    EXPECT_TRUE(line_value(piped.out, "  PROOF GENERATED   ").starts_with(std::to_string(proof.size()) + " bytes in "));
    write_text(dir_ / "p.bin", proof);
    verify_file(dir_ / "p.bin");

    if (emulator()) GTEST_SKIP() << "the shell starts the program itself, not through the emulator";
    auto redirected = run_process("/bin/sh", {"-c", std::string(VESK_MINER_BINARY) +
                                                        " mine --identity id.json --epoch 1 --mem 1KiB --out /dev/stdout > out.txt"},
                                  dir_.path());
    EXPECT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_TRUE(mask_durations(read_text(dir_ / "out.txt")) == mask_durations(piped.out));
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"id.json", "out.txt", "p.bin"}));
}
#endif

// An identity whose pk is not its sk's key (another key, or no key at all) is mined under the
// sk's key, with a note naming the file and the key in use; text that is no key is not shown.
TEST_F(Mine, IdentityWithAnotherPublicKeyIsNoted) {
    const std::string other_pk = std::string(63, '0') + "1";
    const std::string odd = "note: {} states a public key that is not 64 hexadecimal digits; its secret key gives " +
                            GENERATOR_PK + "; using " + GENERATOR_PK + "\n";
    const std::pair<std::string, std::string> cases[] = {
        {other_pk, "note: {} states the public key " + other_pk + ", but its secret key gives " + GENERATOR_PK +
                       "; using " + GENERATOR_PK + "\n"},
        {"not a key", odd},
        {GENERATOR_PK.substr(0, 62), odd},
        {"", odd},
        {GENERATOR_PK.substr(0, 63) + "g", odd},
    };
    for (const auto& [pk, note] : cases) {
        SCOPED_TRACE(pk);
        write_text(dir_ / "stated.json", identity_text(GENERATOR_SK, pk));
        auto run = run_miner({"mine", "--identity", "stated.json", "--epoch", "1", "--mem", "1KiB", "--out", "p.bin"},
                             dir_.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, std::regex_replace(note, std::regex("\\{\\}"), "stated.json"));
        EXPECT_EQ(line_value(verify_file(dir_ / "p.bin").run.out, "  identity   "), GENERATOR_PK);
    }
}

// A pk that is the key's own in other letters (upper case, as some tools print hex) is the same
// key: no note.
TEST_F(Mine, IdentityWithItsOwnPublicKeyInOtherLettersIsNotNoted) {
    std::string upper = GENERATOR_PK, mixed = GENERATOR_PK;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
        if (i % 2 == 0) mixed[i] = upper[i];
    }
    for (const std::string& pk : {upper, mixed}) {
        SCOPED_TRACE(pk);
        write_text(dir_ / "own.json", identity_text(GENERATOR_SK, pk));
        auto run = run_miner({"mine", "--identity", "own.json", "--epoch", "1", "--mem", "1KiB", "--out", "p.bin"},
                             dir_.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

#ifndef _WIN32  // file modes and umasks are POSIX
// The proof is a file like any other new one: 0666 less the umask, readable by others where the
// umask lets them, not owner-only like an identity.
TEST_F(Mine, NewProofFileTakesTheUmask) {
    for (auto [mask, mode] : {std::pair{mode_t{022}, 0644u}, {mode_t{027}, 0640u}}) {
        SCOPED_TRACE(mask);
        fs::remove(dir_ / "p.bin");
        const mode_t old = ::umask(mask);
        auto run = mine(1, "1KiB", "p.bin");
        ::umask(old);
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / "p.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << "mode 0" << std::oct << (st.st_mode & 07777);
    }
}
#endif

// The two whole proofs made by an independent implementation: mining the same identity, epoch,
// memory size and challenge count writes the same bytes, and verify prints the listed lines.
TEST(MineVectors, WholeProofsMatchByteForByte) {
    VESK_LOAD_VECTORS(vectors_doc, "proofs.json");
    const rapidjson::Document& doc = *vectors_doc;
    const fs::path& vectors = VECTORS_DIR;
    const auto& proofs = doc["proofs"].GetArray();
    ASSERT_EQ(proofs.Size(), 2u);

    for (const auto& v : proofs) {
        const std::string file = v["file"].GetString();
        SCOPED_TRACE(file);
        TempDir dir;
        write_text(dir / "identity.json", v["identity_file"].GetString());
        const std::string epoch = v["epoch"].GetString();
        const std::string challenges = std::to_string(v["challenges"].GetUint());
        auto run = run_miner({"mine", "--identity", "identity.json", "--epoch", epoch, "--mem", v["mem"].GetString(),
                              "--challenges", challenges, "--out", "out.bin"},
                             dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");

        const std::string expected = read_text(vectors / "proofs" / file);
        ASSERT_EQ(expected.size(), v["bytes"].GetUint64());
        EXPECT_TRUE(read_text(dir / "out.bin") == expected) << "proof bytes differ";

        const std::string beta = v["beta"].GetString();
        const std::uint64_t labels = v["labels"].GetUint64();
        EXPECT_EQ(mask_durations(run.out),
                  mine_header(std::stoull(epoch), labels, labels * 32 / 1048576, v["challenges"].GetUint()) +
                      mine_report(expected.size(), beta.substr(0, 16), ELIGIBLE, "out.bin"));

        std::string report;
        for (const auto& line : v["verify_report_after_first_line"].GetArray())
            report += std::string(line.GetString()) + "\n";
        for (const fs::path& proof : {dir / "out.bin", vectors / "proofs" / file}) {
            auto verified = run_miner({"verify", proof.string()});
            ASSERT_EQ(verified.status, 0) << verified.err;
            EXPECT_EQ(verified.err, "");
            EXPECT_EQ(mask_durations(verified.out), "PROOF VALID ✓ (<T>)\n" + report);
            EXPECT_EQ(beta_hex(line_value(verified.out, "  beta       ")).substr(0, 16),
                      beta_hex(line_value(run.out, "  VRF VERIFIED      beta ")));
        }
    }
}

}  // namespace
}  // namespace vesk::test::e2e
