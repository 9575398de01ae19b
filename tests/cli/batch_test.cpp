// The batch command run as a real process: its report lines, the files of the output folder, the
// combined base64 file, resuming into a folder that already holds identities and proofs, and its
// failures.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/e2e.hpp"
#include "effort/label_lanes.hpp"
#include "platform/files.hpp"
#include "support/access.hpp"
#include "support/process.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vesk::test::e2e {
namespace {

const std::string NOTE = "note: the launch campaign accepts at most 10 proofs per wallet\n";
const std::string DASHBOARD_TAIL = "/dashboard; it accepts several proofs in one submission.";

std::string header(unsigned count, std::uint64_t epoch, std::uint64_t labels, unsigned challenges) {
    return lines({"VESK v2 MINER · CORVI BATCH", "  proofs     " + std::to_string(count),
                  "  epoch      " + std::to_string(epoch),
                  "  dataset    " + std::to_string(labels) + " labels (" + std::to_string(labels * 32 / 1048576) +
                      " MiB) each",
                  "  challenges " + std::to_string(challenges), ""});
}

// The closing lines up to the dashboard address, which is a build setting.
std::string closing(unsigned count, const std::string& combined) {
    return lines({"", "  BATCH COMPLETE   " + std::to_string(count) + " proofs", "  combined file    " + combined, "",
                  "Paste the entire contents of proofs.b64 into the dashboard at"});
}

std::string kept(unsigned i, unsigned count) {
    return "  [" + std::to_string(i) + "/" + std::to_string(count) + "] proof-" + std::to_string(i) +
           ".bin already mined, keeping it\n";
}

// Standard output of a successful run: `expected` and then the dashboard line.
::testing::AssertionResult completed(const std::string& out, const std::string& expected) {
    if (!out.ends_with(DASHBOARD_TAIL + "\n")) return ::testing::AssertionFailure() << "no dashboard line in:\n" << out;
    const auto last = out.rfind('\n', out.size() - 2) + 1;
    const std::string address = out.substr(last, out.size() - 1 - DASHBOARD_TAIL.size() - last);
    if (address.empty() || address.find(' ') != std::string::npos)
        return ::testing::AssertionFailure() << "odd dashboard address '" << address << "'";
    if (out.substr(0, last) != expected)
        return ::testing::AssertionFailure() << "got:\n" << out.substr(0, last) << "expected:\n" << expected;
    return plain_report(out);
}

// The contents of every file of a folder by name.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& name : entries(dir)) files[name] = read_text(dir / name);
    return files;
}

// The combined file rebuilt from the proof files: base64 entries, one empty line between them.
std::string combined_of(const fs::path& dir, unsigned count) {
    std::string text;
    for (unsigned i = 1; i <= count; ++i) {
        if (i > 1) text += "\n\n";
        text += base64(read_text(dir / ("proof-" + std::to_string(i) + ".bin")));
    }
    return text;
}

class Batch : public ::testing::Test {
protected:
    // batch in the temporary folder, with a 32-label dataset unless `extra` names another --mem.
    RunResult batch(unsigned count, std::uint64_t epoch, const std::vector<std::string>& extra = {},
                    const std::string& out_dir = "out") const {
        std::vector<std::string> args = {"batch", "--count", std::to_string(count), "--epoch", std::to_string(epoch),
                                         "--out-dir", out_dir};
        if (std::find(extra.begin(), extra.end(), "--mem") == extra.end()) args.insert(args.end(), {"--mem", "1KiB"});
        args.insert(args.end(), extra.begin(), extra.end());
        return run_miner(args, dir_.path());
    }
    fs::path out() const { return dir_ / "out"; }

    TempDir dir_;
};

TEST_F(Batch, CountZeroFailsBeforeAnythingIsCreated) {
    auto run = batch(0, 1, {"--mem", "bad"}, "fresh/nested");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: --count must be at least 1\n");
    EXPECT_FALSE(fs::exists(dir_ / "fresh"));
}

// One proof: one base64 text without any line feed, made from a new identity file.
TEST_F(Batch, OneProofGivesOneBase64TextWithoutLineFeed) {
    auto run = batch(1, 5);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(completed(run.out, header(1, 5, 32, 16) + closing(1, inside("out", "proofs.b64"))));
    EXPECT_EQ(entries(out()), (std::vector<std::string>{"id-1.json", "proof-1.bin", "proofs.b64"}));

    const std::string combined = read_text(out() / "proofs.b64");
    EXPECT_EQ(combined, base64(read_text(out() / "proof-1.bin")));
    EXPECT_EQ(combined.find('\n'), std::string::npos);

    EXPECT_EQ(fs::file_size(out() / "id-1.json"), 154u);
    auto v = verify_file(out() / "proof-1.bin");
    EXPECT_EQ(mask_durations(v.run.out), verify_report(5, pk_of_identity(out() / "id-1.json"), 32, v.root, v.beta32,
                                                       ELIGIBLE));
}

// Above ten proofs the note comes first; every proof has its own identity; a second run mines
// nothing, creates nothing and writes the same combined file.
TEST_F(Batch, ElevenProofsThenASecondRunKeepsThemAll) {
    auto first = batch(11, 3);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_TRUE(completed(first.out, NOTE + header(11, 3, 32, 16) + closing(11, inside("out", "proofs.b64"))));

    std::set<std::string> keys, proofs;
    for (unsigned i = 1; i <= 11; ++i) {
        keys.insert(pk_of_identity(out() / ("id-" + std::to_string(i) + ".json")));
        proofs.insert(read_text(out() / ("proof-" + std::to_string(i) + ".bin")));
    }
    EXPECT_EQ(keys.size(), 11u);
    EXPECT_EQ(proofs.size(), 11u);
    EXPECT_EQ(entries(out()).size(), 23u);

    const std::string combined = read_text(out() / "proofs.b64");
    EXPECT_EQ(combined, combined_of(out(), 11));
    EXPECT_FALSE(combined.ends_with("\n"));
    EXPECT_EQ(combined.find("\n\n\n"), std::string::npos);

    const auto before = snapshot(out());
    auto second = batch(11, 3);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    std::string kept_lines;
    for (unsigned i = 1; i <= 11; ++i) kept_lines += kept(i, 11);
    EXPECT_TRUE(completed(second.out, NOTE + header(11, 3, 32, 16) + kept_lines + closing(11, inside("out", "proofs.b64"))));
    EXPECT_EQ(snapshot(out()), before);
}

// Resuming a folder that a run of three proofs filled.
class BatchResume : public Batch {
protected:
    void SetUp() override {
        auto run = batch(3, 8);
        ASSERT_EQ(run.status, 0) << run.err;
        first_ = snapshot(out());
    }
    std::string file(const std::string& name) const { return read_text(out() / name); }

    std::map<std::string, std::string> first_;
};

// A cut-off or empty proof file does not decode: it is mined again under the same identity,
// which gives the same bytes, and nothing is said about the old file.
TEST_F(BatchResume, CutOffProofsAreMinedAgainSilently) {
    write_text(out() / "proof-2.bin", first_["proof-2.bin"].substr(0, first_["proof-2.bin"].size() / 2));
    write_text(out() / "proof-3.bin", "");
    auto run = batch(3, 8);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(completed(run.out, header(3, 8, 32, 16) + kept(1, 3) + closing(3, inside("out", "proofs.b64"))));
    EXPECT_EQ(snapshot(out()), first_);
}

// Every entry of the combined file is the proof file of its slot, and that proof verifies for
// this run's epoch under the slot's identity.
::testing::AssertionResult holds_this_run(const fs::path& dir, unsigned count, std::uint64_t epoch) {
    if (read_text(dir / "proofs.b64") != combined_of(dir, count))
        return ::testing::AssertionFailure() << "proofs.b64 is not made of the proof files";
    for (unsigned i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        auto v = verify_file(dir / ("proof-" + n + ".bin"));
        if (line_value(v.run.out, "  epoch      ") != std::to_string(epoch) ||
            line_value(v.run.out, "  identity   ") != pk_of_identity(dir / ("id-" + n + ".json")))
            return ::testing::AssertionFailure() << "proof " << n << " is not of this run:\n" << v.run.out;
    }
    return ::testing::AssertionSuccess();
}

// A proof of another identity cannot be made again from this folder: the run stops before it
// writes or mines anything, naming the file, so that the user can move it away. So it does for
// a proof whose identity file was lost (a new identity would not own it).
TEST_F(BatchResume, AProofOfAnotherIdentityStopsTheRunBeforeAnything) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"copied from another slot", [&] { write_text(out() / "proof-2.bin", first_["proof-3.bin"]); }},
        {"its identity file lost", [&] { fs::remove(out() / "id-2.json"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [name, text] : first_) write_text(out() / name, text);
        write_text(out() / "proof-1.bin", "");  // would be mined, were the run to go on
        c.prepare();
        const auto before = snapshot(out());
        auto run = batch(3, 8);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, header(3, 8, 32, 16));
        EXPECT_TRUE(run.err.starts_with("Error: " + inside("out", "proof-2.bin") + " is a proof of another identity "))
            << run.err;
        EXPECT_TRUE(run.err.ends_with(", not of " + inside("out", "id-2.json") + "; move it elsewhere to mine proof 2 here\n"))
            << run.err;
        EXPECT_EQ(snapshot(out()), before);
    }
}

// The slot's own proof made for another run, or one that does not verify, is mined again with
// a note saying why (proofs are deterministic, so the right one is always at hand); the combined
// file then holds this run's proofs alone.
TEST_F(BatchResume, ProofsOfAnotherRunAreMinedAgainWithANote) {
    // Another epoch: every proof is mined again, one note each on standard error.
    auto other_epoch = batch(3, 9);
    ASSERT_EQ(other_epoch.status, 0) << other_epoch.err;
    std::string notes;
    for (unsigned i = 1; i <= 3; ++i)
        notes += "note: proof-" + std::to_string(i) + ".bin was mined for epoch 8, not 9; mining it again\n";
    EXPECT_EQ(other_epoch.err, notes);
    EXPECT_TRUE(completed(other_epoch.out, header(3, 9, 32, 16) + closing(3, inside("out", "proofs.b64"))));
    EXPECT_TRUE(holds_this_run(out(), 3, 9));

    // Back to epoch 8 with the memory size and challenge count changed too for proof 1, the
    // version field changed in proof 2 and a label altered in proof 3.
    write_text(dir_ / "id-1.json", read_text(out() / "id-1.json"));
    ASSERT_EQ(run_miner({"mine", "--identity", "id-1.json", "--epoch", "8", "--mem", "8KiB", "--challenges", "3",
                         "--out", "out/proof-1.bin"},
                        dir_.path())
                  .status,
              0);
    std::string version_one = first_["proof-2.bin"];
    version_one[0] = 1;
    write_text(out() / "proof-2.bin", version_one);
    std::string altered = first_["proof-3.bin"];
    altered[164 + 8] ^= 0x01;  // the first opened label
    write_text(out() / "proof-3.bin", altered);

    auto run = batch(3, 8);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "note: proof-1.bin was mined with 256 labels, not 32; with 3 challenges, not 16; mining it again\n"
              "note: proof-2.bin was mined as version 1, not 2; mining it again\n"
              "note: proof-3.bin does not verify; mining it again\n");
    EXPECT_TRUE(completed(run.out, header(3, 8, 32, 16) + closing(3, inside("out", "proofs.b64"))));
    EXPECT_EQ(snapshot(out()), first_);
}

// A file at a proof path that is no proof (a key in any encoding, text, a proof with more bytes)
// is never written over: the run stops before anything is written or mined.
TEST_F(BatchResume, AFileThatIsNoProofStopsTheRun) {
    for (const std::string& other : {GENERATOR_IDENTITY, std::string("\xff\xfe{\0", 4), first_["proof-3.bin"] + "x"}) {
        SCOPED_TRACE(other.substr(0, 10));
        write_text(out() / "proof-1.bin", "");
        write_text(out() / "proof-3.bin", other);
        const auto before = snapshot(out());
        auto run = batch(3, 8);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, header(3, 8, 32, 16));
        EXPECT_EQ(run.err, "Error: " + inside("out", "proof-3.bin") + " is not a proof file; refusing to overwrite it\n");
        EXPECT_EQ(snapshot(out()), before);
    }
}

// A folder that another batch is writing is refused at once, before anything is printed or
// written; once that batch ends, its hold ends with it. Two batches started together into one
// folder never mix their proofs: one of them writes the folder, whole.
TEST_F(Batch, AFolderAnotherBatchWritesIsRefused) {
    fs::create_directory(out());
    {
        auto hold = platform::FolderHold::take(out());
        ASSERT_TRUE(hold) << hold.error().message();
        auto refused = batch(2, 9);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "Error: another batch is writing to out; wait for it to end or choose another --out-dir\n");
#ifdef _WIN32
        EXPECT_EQ(entries(out()), std::vector<std::string>{".vesk-batch.lock"});  // the hold itself
#else
        EXPECT_EQ(entries(out()), std::vector<std::string>{});
#endif
    }
    auto later = batch(2, 9);
    ASSERT_EQ(later.status, 0) << later.err;
    EXPECT_TRUE(holds_this_run(out(), 2, 9));
    // Nothing of the hold is left once the batch has ended.
    EXPECT_EQ(entries(out()), (std::vector<std::string>{"id-1.json", "id-2.json", "proof-1.bin", "proof-2.bin",
                                                        "proofs.b64"}));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string folder = "race" + std::to_string(round);
        auto nine = std::async(std::launch::async, [&] { return batch(6, 9, {"--mem", "64KiB"}, folder); });
        auto ten = batch(6, 10, {"--mem", "64KiB"}, folder);
        auto nine_run = nine.get();
        int last = 0;
        for (const auto& [run, epoch] : {std::pair{&nine_run, 9}, {&ten, 10}}) {
            if (run->status == 0) {
                last = epoch;
            } else {
                EXPECT_EQ(run->err, "Error: another batch is writing to " + folder +
                                        "; wait for it to end or choose another --out-dir\n");
            }
        }
        ASSERT_NE(last, 0) << "neither run completed";
        // Whichever wrote last, every file of the folder is of its epoch.
        const std::string epoch = line_value(verify_file(dir_ / folder / "proof-1.bin").run.out, "  epoch      ");
        EXPECT_TRUE(epoch == "10" ? ten.status == 0 : nine_run.status == 0) << epoch;
        EXPECT_TRUE(holds_this_run(dir_ / folder, 6, std::stoull(epoch)));
    }
}

// Challenge counts that no proof can have are refused before any identity is written: none at
// all after the header, and more than a verifier reads before the folder is even made. An older
// combined file is left as it was.
TEST_F(Batch, ChallengeCountsOutOfRangeFailBeforeAnyIdentity) {
    fs::create_directory(out());
    write_text(out() / "proofs.b64", "AgA");  // a write cut off inside a proof's version
    for (const std::string interleave : {"1", "2"}) {
        SCOPED_TRACE(interleave);
        auto run = batch(2, 1, {"--challenges", "0", "--interleave", interleave});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, header(2, 1, 32, 0));
        EXPECT_EQ(run.err, "Error: invalid parameters: challenges must be >= 1\n");
        EXPECT_EQ(entries(out()), (std::vector<std::string>{"proofs.b64"}));
        EXPECT_EQ(read_text(out() / "proofs.b64"), "AgA");
    }
    auto too_many = batch(2, 1, {"--challenges", "4097"}, "fresh");
    EXPECT_EQ(too_many.status, 1);
    EXPECT_EQ(too_many.out, "");
    EXPECT_EQ(too_many.err,
              "Error: --challenges 4097 is more than a proof file may hold: verifiers read at most 4096 challenges\n");
    EXPECT_FALSE(fs::exists(dir_ / "fresh"));
}

// Side by side: with the identities of a run one after another, the same proof files and the
// same combined file byte for byte, and the same report; kept proofs in the middle of a group.
TEST_F(Batch, InterleavedProofsEqualThoseMinedOneAfterAnother) {
    auto plain = batch(5, 4, {}, "plain");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto expected = snapshot(dir_ / "plain");
    for (const std::string interleave : {"2", "4", "16"}) {
        SCOPED_TRACE(interleave);
        const fs::path side = dir_ / ("side" + interleave);
        fs::create_directory(side);
        for (unsigned i = 1; i <= 5; ++i) {
            const std::string id = "id-" + std::to_string(i) + ".json";
            write_text(side / id, read_text(dir_ / "plain" / id));
        }
        auto run = batch(5, 4, {"--interleave", interleave}, side.filename().string());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(completed(run.out, header(5, 4, 32, 16) + closing(5, inside(side.filename().string(), "proofs.b64"))));
        EXPECT_EQ(snapshot(side), expected);
    }

    // Proof 1 and 5 kept, 3 cut short: the group is 2, 3 and 4; the kept lines come first.
    const fs::path resume = dir_ / "side4";
    fs::remove(resume / "proof-2.bin");
    fs::remove(resume / "proof-4.bin");
    write_text(resume / "proof-3.bin", expected.at("proof-3.bin").substr(0, 100));
    auto again = batch(5, 4, {"--interleave", "3"}, "side4");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(completed(again.out, header(5, 4, 32, 16) + kept(1, 5) + kept(5, 5) +
                                         closing(5, inside("side4", "proofs.b64"))));
    EXPECT_EQ(snapshot(resume), expected);
}

// An unusable proof path ends the run before any identity is written or any group is mined.
TEST_F(Batch, InterleavedFailuresComeBeforeTheGroupIsMined) {
    fs::create_directories(dir_ / "out2" / "proof-3.bin");
    auto unreadable = batch(4, 1, {"--interleave", "4"}, "out2");
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.out, header(4, 1, 32, 16));
    EXPECT_EQ(unreadable.err, "Error: reading " + inside("out2", "proof-3.bin") + "\n\nCaused by:\n    Is a directory\n");
    EXPECT_EQ(entries(dir_ / "out2"), (std::vector<std::string>{"proof-3.bin"}));
}

// Failures of the folder, the memory size, an existing identity or proof path and the combined file.
TEST_F(Batch, FailuresReportTheirCause) {
    write_text(dir_ / "plain", "a file, not a folder");
    struct Case {
        const char* name;
        unsigned count;
        std::vector<std::string> extra;
        std::string out_dir;
        std::function<void(const fs::path&)> prepare;
        std::string out;
        std::string err;
        std::vector<std::string> left;  // entries of the output folder afterwards
    };
    const std::vector<Case> cases = {
        {"memory without unit, nested folder made first", 2, {"--mem", "12"}, "made/here", nullptr, "",
         "Error: memory must end in KiB, MiB or GiB, e.g. 256MiB\n", {}},
        {"memory not decimal", 2, {"--mem", "1.5GiB"}, "out1", nullptr, "",
         "Error: memory number\n\nCaused by:\n    invalid digit found in string\n", {}},
        {"note comes before the memory size", 11, {"--mem", "MiB"}, "out2", nullptr, NOTE,
         "Error: memory number\n\nCaused by:\n    cannot parse integer from empty string\n", {}},
        {"no challenges reported before a dataset beyond memory", 2, {"--mem", "65536GiB", "--challenges", "0"},
         "out9", nullptr, header(2, 1, std::uint64_t{1} << 41, 0),
         "Error: invalid parameters: challenges must be >= 1\n", {}},
        {"ten proofs get no note", 10, {"--mem", "MiB"}, "out6", nullptr, "",
         "Error: memory number\n\nCaused by:\n    cannot parse integer from empty string\n", {}},
        {"folder below a file", 1, {}, "plain/sub", nullptr, "",
         "Error: creating plain/sub\n\nCaused by:\n    Not a directory\n", {}},
        {"unusable identity file", 2, {}, "out3",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "id-1.json", identity_text(std::string(64, '0'), GENERATOR_PK));
         },
         header(2, 1, 32, 16), "Error: malformed secret key\n", {"id-1.json"}},
        // An existing proof path that cannot be read is named with the system's text.
        {"unreadable proof path", 2, {}, "out4",
         [](const fs::path& d) { fs::create_directories(d / "proof-1.bin"); },
         header(2, 1, 32, 16), "Error: reading " + inside("out4", "proof-1.bin") + "\n\nCaused by:\n    Is a directory\n",
         {"proof-1.bin"}},
        {"proof path leading to the identity file", 1, {}, "out7",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "id-1.json", GENERATOR_IDENTITY);
#ifdef _WIN32  // symbolic links need a privilege on Windows
             fs::create_hard_link(d / "id-1.json", d / "proof-1.bin");
#else
             fs::create_symlink("id-1.json", d / "proof-1.bin");
#endif
         },
         header(1, 1, 32, 16), "Error: " + inside("out7", "proof-1.bin") + " is the identity file; refusing to overwrite it\n",
         {"id-1.json", "proof-1.bin"}},
        {"proof path leading to another identity file", 2, {}, "out8",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "id-2.json", GENERATOR_IDENTITY);
             fs::create_hard_link(d / "id-2.json", d / "proof-1.bin");
         },
         header(2, 1, 32, 16), "Error: " + inside("out8", "proof-1.bin") + " is not a proof file; refusing to overwrite it\n",
         {"id-2.json", "proof-1.bin"}},
        {"combined file that is an identity file", 1, {}, "out10",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "proofs.b64", GENERATOR_IDENTITY);
         },
         "", "Error: " + inside("out10", "proofs.b64") + " is not a file of base64 proofs; refusing to overwrite it\n",
         {"proofs.b64"}},
#ifndef _WIN32  // pipes and devices in a folder are POSIX
        {"proof path that is a link leading nowhere", 1, {}, "out23",
         [](const fs::path& d) {
             fs::create_directory(d);
             fs::create_symlink("gone.bin", d / "proof-1.bin");
         },
         header(1, 1, 32, 16),
         "Error: out23/proof-1.bin cannot be read; refusing to overwrite it\n\nCaused by:\n    No such file or directory\n",
         {"proof-1.bin"}},
        // Neither is opened: a pipe would keep the run waiting, a device could be written.
        {"proof path that is a pipe", 1, {}, "out11",
         [](const fs::path& d) {
             fs::create_directory(d);
             ASSERT_EQ(::mkfifo((d / "proof-1.bin").c_str(), 0600), 0);
         },
         header(1, 1, 32, 16), "Error: out11/proof-1.bin is not a regular file\n", {"proof-1.bin"}},
        {"proof path leading to a device", 1, {}, "out12",
         [](const fs::path& d) {
             fs::create_directory(d);
             fs::create_symlink("/dev/zero", d / "proof-1.bin");
         },
         header(1, 1, 32, 16), "Error: out12/proof-1.bin is not a regular file\n", {"proof-1.bin"}},
        // Nor an identity path that is a pipe: --identity of mine reads one, batch never.
        {"identity path that is a pipe", 1, {}, "out13",
         [](const fs::path& d) {
             fs::create_directory(d);
             ASSERT_EQ(::mkfifo((d / "id-1.json").c_str(), 0600), 0);
         },
         header(1, 1, 32, 16), "Error: out13/id-1.json is not a regular file\n", {"id-1.json"}},
#endif
        // One identity in two slots would give one proof twice: refused before anything is mined,
        // whether the second file is a copy or a link.
        {"an identity copied into a second slot", 3, {}, "out14",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "id-1.json", GENERATOR_IDENTITY);
             write_text(d / "id-3.json", GENERATOR_IDENTITY);
         },
         header(3, 1, 32, 16),
         "Error: " + inside("out14", "id-1.json") + " and " + inside("out14", "id-3.json") +
             " hold the same identity (public key e2f2ae0a6abc4e71…); each proof of a batch needs an identity of its own\n",
         {"id-1.json", "id-3.json"}},
        // Of two pairs, the one of the lowest slot is named, whichever is found last.
        {"two pairs of one identity each", 4, {}, "out24",
         [](const fs::path& d) {
             fs::create_directory(d);
             keygen(d / "id-1.json");
             fs::copy_file(d / "id-1.json", d / "id-3.json");
             write_text(d / "id-2.json", GENERATOR_IDENTITY);
             write_text(d / "id-4.json", GENERATOR_IDENTITY);
         },
         header(4, 1, 32, 16), "", {"id-1.json", "id-2.json", "id-3.json", "id-4.json"}},
        {"an identity linked into a second slot", 2, {}, "out15",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "id-1.json", GENERATOR_IDENTITY);
             fs::create_hard_link(d / "id-1.json", d / "id-2.json");
         },
         header(2, 1, 32, 16),
         "Error: " + inside("out15", "id-1.json") + " and " + inside("out15", "id-2.json") +
             " hold the same identity (public key e2f2ae0a6abc4e71…); each proof of a batch needs an identity of its own\n",
         {"id-1.json", "id-2.json"}},
        // One proof file in two slots: the second proof would land in the first's file.
        {"a proof file linked into a second slot", 2, {}, "out16",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "proof-1.bin", "");
             fs::create_hard_link(d / "proof-1.bin", d / "proof-2.bin");
         },
         header(2, 1, 32, 16),
         "Error: " + inside("out16", "proof-2.bin") + " is the same file as " + inside("out16", "proof-1.bin") +
             "; each proof needs a file of its own\n",
         {"proof-1.bin", "proof-2.bin"}},
        {"the combined file linked to a proof file", 1, {}, "out17",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "proof-1.bin", "");
             fs::create_hard_link(d / "proof-1.bin", d / "proofs.b64");
         },
         header(1, 1, 32, 16),
         "Error: " + inside("out17", "proofs.b64") + " is the same file as " + inside("out17", "proof-1.bin") +
             "; refusing to overwrite it\n",
         {"proof-1.bin", "proofs.b64"}},
        // A key saved as text of the base64 alphabet is no file of proofs.
        {"combined file holding a secret key in hex", 1, {}, "out18",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "proofs.b64", GENERATOR_SK + "\n");
         },
         "", "Error: " + inside("out18", "proofs.b64") + " is not a file of base64 proofs; refusing to overwrite it\n",
         {"proofs.b64"}},
        {"combined file holding an identity in base64", 1, {}, "out19",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "proofs.b64", base64(GENERATOR_IDENTITY));
         },
         "", "Error: " + inside("out19", "proofs.b64") + " is not a file of base64 proofs; refusing to overwrite it\n",
         {"proofs.b64"}},
#ifndef _WIN32
        {"an identity symlinked into a second slot", 2, {}, "out20",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "id-1.json", GENERATOR_IDENTITY);
             fs::create_symlink("id-1.json", d / "id-2.json");
         },
         header(2, 1, 32, 16),
         "Error: " + inside("out20", "id-1.json") + " and " + inside("out20", "id-2.json") +
             " hold the same identity (public key e2f2ae0a6abc4e71…); each proof of a batch needs an identity of its own\n",
         {"id-1.json", "id-2.json"}},
        {"a proof file symlinked to another slot's identity", 2, {}, "out21",
         [](const fs::path& d) {
             fs::create_directory(d);
             write_text(d / "id-1.json", GENERATOR_IDENTITY);
             fs::create_symlink("id-1.json", d / "proof-2.bin");
         },
         header(2, 1, 32, 16),
         "Error: out21/proof-2.bin is the same file as out21/id-1.json; each proof needs a file of its own\n",
         {"id-1.json", "proof-2.bin"}},
        // The proofs must be read back to be pasted: a device would swallow them.
        {"combined file leading to a device", 1, {}, "out22",
         [](const fs::path& d) {
             fs::create_directory(d);
             fs::create_symlink("/dev/null", d / "proofs.b64");
         },
         "", "Error: out22/proofs.b64 is not a regular file; refusing to write the proofs to it\n", {"proofs.b64"}},
#endif
        // Before anything is mined.
        {"combined file cannot be written", 1, {}, "out5",
         [](const fs::path& d) { fs::create_directories(d / "proofs.b64"); },
         "", "Error: writing " + inside("out5", "proofs.b64") + "\n\nCaused by:\n    Is a directory\n",
         {"proofs.b64"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) c.prepare(dir_ / c.out_dir);
        auto run = batch(c.count, 1, c.extra, c.out_dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        if (c.err.empty()) {  // a key made by keygen: named by its file
            EXPECT_TRUE(run.err.starts_with("Error: " + inside(c.out_dir, "id-1.json") + " and " + inside(c.out_dir, "id-3.json") +
                                            " hold the same identity"))
                << run.err;
        } else {
            EXPECT_EQ(run.err, c.err);
        }
        if (fs::is_directory(dir_ / c.out_dir)) {
            EXPECT_EQ(entries(dir_ / c.out_dir), c.left);
        }
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "made" / "here"));
    EXPECT_EQ(read_text(dir_ / "plain"), "a file, not a folder");
}

#ifndef _WIN32  // process limits are POSIX
class BatchLimits : public Batch {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
        VESK_SKIP_WHERE_EMULATED(LIMITS_BIND_QEMU);
#ifdef __SANITIZE_ADDRESS__
        GTEST_SKIP() << "AddressSanitizer's shadow memory alone is beyond any such limit";
#endif
    }
    RunResult limited(const std::string& limit, const std::vector<std::string>& args) const {
        std::vector<std::string> all = {limit, VESK_MINER_BINARY, "batch", "--epoch", "1", "--out-dir", "out"};
        all.insert(all.end(), args.begin(), args.end());
        return run_process("/usr/bin/prlimit", all, dir_.path());
    }
};

// Under an address-space limit that holds two 64 MiB datasets and the margin but not three, a
// batch asked for three side by side says so and mines them two at a time, to the end.
TEST_F(BatchLimits, FewerSideBySideWhereMemoryHoldsNoMore) {
    auto run = limited("--as=200000000", {"--count", "3", "--interleave", "3", "--mem", "64MiB"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "note: memory holds 2 datasets side by side, not 3; mining at most 2 at a time\n");
    EXPECT_TRUE(holds_this_run(out(), 3, 1));

    // Once every proof is kept, nothing is to be mined and no memory is asked for.
    auto kept_all = limited("--as=10000000", {"--count", "3", "--interleave", "3", "--mem", "64MiB"});
    ASSERT_EQ(kept_all.status, 0) << kept_all.err;
    EXPECT_EQ(kept_all.err, "");
}

// No more proofs go side by side than the kernel's packed steps carry (more would only take
// turns): with AVX-512 that is 8, so under a limit that holds 8 datasets of 16 MiB but not 9,
// `--interleave 16` on 12 proofs mines two groups of 6 without a word. A wider limit would ask
// memory for more datasets than it holds, and say so.
TEST_F(BatchLimits, NoMoreSideBySideThanTheKernelCarries) {
    if (side_by_side_kernel().name() != "avx512") GTEST_SKIP() << "no AVX-512 on this CPU";
    auto run = limited("--as=183000000", {"--count", "12", "--interleave", "16", "--mem", "16MiB"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(holds_this_run(out(), 12, 1));
}

// The note names the number asked for, not the kernel's limit; where that limit applied as well,
// it says so apart.
TEST_F(BatchLimits, TheNoteNamesWhatWasAskedFor) {
    auto run = limited("--as=26200000", {"--count", "10", "--interleave", "16", "--mem", "2MiB"});
    ASSERT_EQ(run.status, 0) << run.err;
    const unsigned widest = widest_side_by_side(side_by_side_kernel());
    const std::string kernel =
        widest < 10 ? " (and this processor's kernel takes at most " + std::to_string(widest) + ")" : "";
    EXPECT_EQ(run.err, "note: memory holds 1 dataset side by side, not 10" + kernel + "; mining at most 1 at a time\n");
    EXPECT_TRUE(holds_this_run(out(), 10, 1));
}

// Memory that the system refuses inside a group although the check passed (a data-size limit,
// which the check does not see) is reported as what the group needs in all: two datasets and
// the margin; the group's identities stay, no proof is written.
TEST_F(BatchLimits, AGroupRefusedItsMemoryIsReportedWhole) {
    auto run = limited("--data=100000000", {"--count", "2", "--interleave", "2", "--mem", "64MiB"});
    EXPECT_EQ(run.status, 1);
    const std::uint64_t dataset = (2097152ull + 2097152 / 128 - 1) * 32;  // labels and tree levels 8 and up
    EXPECT_EQ(run.err, "Error: cannot allocate " + std::to_string(2 * dataset + (16u << 20)) +
                           " bytes of memory for the dataset and its Merkle tree\n");
    EXPECT_EQ(entries(out()), (std::vector<std::string>{"id-1.json", "id-2.json"}));
}
#endif

#ifndef _WIN32  // file-size limits and their signal are POSIX
// A run killed while it writes an identity file (here by the file-size limit's signal) leaves
// no part-written identity behind: the next run goes on as if nothing had happened.
TEST_F(Batch, AKillDuringAnIdentityWriteDoesNotBlockTheNextRun) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit (util-linux) is not installed";
    auto killed = run_process("/usr/bin/prlimit", {"--fsize=100", VESK_MINER_BINARY, "batch", "--count", "2", "--epoch",
                                                   "1", "--mem", "1KiB", "--out-dir", "out"},
                              dir_.path());
    ASSERT_EQ(killed.status, -1) << "expected the identity write to be killed: " << killed.err;
    EXPECT_FALSE(fs::exists(out() / "id-1.json"));

    auto resumed = batch(2, 1);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(fs::file_size(out() / "id-1.json"), 154u);
    EXPECT_EQ(entries(out()), (std::vector<std::string>{"id-1.json", "id-2.json", "proof-1.bin", "proof-2.bin",
                                                        "proofs.b64"}));
}
#endif

// A known identity placed as id-1.json gives the proof of the shared vectors, and the combined
// file is its base64 text (one of them ends with "==").
TEST(BatchVectors, KnownIdentityGivesTheVectorProof) {
    VESK_LOAD_VECTORS(vectors_doc, "proofs.json");
    const rapidjson::Document& doc = *vectors_doc;
    const fs::path& vectors = VECTORS_DIR;
    for (const auto& v : doc["proofs"].GetArray()) {
        const std::string file = v["file"].GetString();
        SCOPED_TRACE(file);
        TempDir dir;
        write_text(dir / "id-1.json", v["identity_file"].GetString());
        const std::string identity = read_text(dir / "id-1.json");
        auto run = run_miner({"batch", "--count", "1", "--epoch", v["epoch"].GetString(), "--mem", v["mem"].GetString(),
                              "--challenges", std::to_string(v["challenges"].GetUint()), "--out-dir", dir.path().string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string expected = read_text(vectors / "proofs" / file);
        EXPECT_TRUE(read_text(dir / "proof-1.bin") == expected) << "proof bytes differ";
        EXPECT_EQ(read_text(dir / "proofs.b64"), base64(expected));
        EXPECT_EQ(read_text(dir / "id-1.json"), identity);
        EXPECT_EQ(line_value(run.out, "  combined file    "), (dir / "proofs.b64").string());
    }
}

// An identity file that cannot be used, in a slot after one that is to be mined, stops the run
// before anything is written: no identity, no proof and no combined file for the earlier slot.
TEST_F(Batch, AnUnusableLaterIdentityStopsTheRunBeforeAnyWrite) {
    struct Case {
        const char* name;
        std::string identity;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"invalid JSON", "{\"sk\": ", "Error: EOF while parsing a value at line 1 column 8\n"},
        {"a key that is no scalar", identity_text(std::string(64, '0'), GENERATOR_PK), "Error: malformed secret key\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out());
        fs::create_directory(out());
        write_text(out() / "id-2.json", c.identity);
        auto run = batch(3, 1);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, header(3, 1, 32, 16));
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(entries(out()), (std::vector<std::string>{"id-2.json"}));
        EXPECT_EQ(read_text(out() / "id-2.json"), c.identity);
    }
}

// A file saved at a path that the batch writes while it mines (nothing was there when it
// started) is checked again right before the write: a key at proof-1.bin, or text that is no
// base64 at proofs.b64, is kept byte for byte and the run is refused. The file is placed once
// the run has written id-1.json, that is when it starts mining proof 1, whose 64 MiB dataset
// takes far longer to fill than the placing.
TEST_F(Batch, AFileSavedAtAnOutputWhileMiningIsKept) {
    struct Case {
        const char* name;
        std::string target;
        std::string content;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"a key at the proof path", "proof-1.bin", GENERATOR_IDENTITY,
         "Error: " + inside("out", "proof-1.bin") + " is not a proof file; refusing to overwrite it\n"},
        {"a note at the combined file", "proofs.b64", "my proofs: see proof-1.bin\n",
         "Error: " + inside("out", "proofs.b64") + " is not a file of base64 proofs; refusing to overwrite it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out());
        auto mining = std::async(std::launch::async, [&] { return batch(1, 1, {"--mem", "64MiB"}); });
        while (!fs::exists(out() / "id-1.json") &&
               mining.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
        }
        ASSERT_TRUE(fs::exists(out() / "id-1.json")) << mining.get().err;
        // Written aside and moved into place, so that the run never sees it half-written.
        write_text(dir_ / "aside", c.content);
        fs::rename(dir_ / "aside", out() / c.target);
        auto run = mining.get();
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.ends_with(c.err)) << run.err;
        EXPECT_TRUE(read_text(out() / c.target) == c.content);
    }
}

// The identity at `path` once the batch running in `mining` has written it: right after the name
// appears, the file may be empty or not yet open to others for a moment (a read then gives
// nothing). What the file holds when the run ends first.
template <class Run>
std::string identity_once_written(const fs::path& path, std::future<Run>& mining) {
    for (;;) {
        std::string identity = read_text(path);
        if (!identity.empty()) return identity;
        if (mining.wait_for(std::chrono::milliseconds(1)) != std::future_status::timeout) return read_text(path);
    }
}

// A link to a slot's identity made at the combined file's path while the proofs are mined is
// refused at the write as that slot's file, not judged by what it holds, and the identity kept.
TEST_F(Batch, ALinkToAnIdentityMadeAtTheCombinedFileWhileMiningIsKept) {
    auto mining = std::async(std::launch::async, [&] { return batch(1, 1, {"--mem", "64MiB"}); });
    const std::string identity = identity_once_written(out() / "id-1.json", mining);
    ASSERT_FALSE(identity.empty()) << mining.get().err;
    fs::create_hard_link(out() / "id-1.json", out() / "proofs.b64");
    auto run = mining.get();
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("Error: " + inside("out", "proofs.b64") + " is the same file as " +
                                  inside("out", "id-1.json") + "; each proof needs a file of its own\n"))
        << run.err;
    EXPECT_EQ(read_text(out() / "id-1.json"), identity);
}

// Batch's counterpart of a saver that creates a path first and writes later: an empty file made
// at a proof path or at the combined file while the batch works is judged as new, and not
// replaced for being empty.
TEST_F(Batch, AnEmptyFileMadeAtAnOutputWhileMiningIsKept) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"proof-2.bin", ""}, {"proofs.b64", ""},
        {"proof-2.bin", std::string("\x02\x00", 2)},  // as a proof's write cut off after its version
        {"proofs.b64", "AgAA"},                      // and its text
    };
    for (const auto& [target, content] : cases) {
        SCOPED_TRACE(target + " holding " + std::to_string(content.size()) + " bytes");
        fs::remove_all(out());
        auto mining = std::async(std::launch::async, [&] { return batch(2, 1, {"--mem", "64MiB", "--interleave", "1"}); });
        while (!fs::exists(out() / "id-1.json") &&
               mining.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
        }
        write_text(dir_ / "saved", content);
        fs::rename(dir_ / "saved", out() / target);
        auto run = mining.get();
        EXPECT_EQ(run.status, 1);
        const std::string what = target == "proofs.b64" ? "a file of base64 proofs" : "a proof file";
        EXPECT_TRUE(run.err.ends_with("Error: " + inside("out", target) + " is not " + what + "; refusing to overwrite it\n"))
            << run.err;
        EXPECT_EQ(read_text(out() / target), content);
    }
}

// An identity file the run did not write itself, found where it was to write one (a leftover put
// back, a copy made while it worked), is compared with every other slot's key before its proof
// is mined.
TEST_F(Batch, AnIdentityThatAppearsAfterTheSurveyIsComparedWithTheOthers) {
    ASSERT_EQ(batch(1, 7).status, 0);
    fs::copy_file(out() / "id-1.json", out() / ".id-3.json.old-0123456789ab");
    const std::string pk = pk_of_identity(out() / "id-1.json").substr(0, 16);
    const std::string refusal = "Error: " + inside("out", "id-1.json") + " and " + inside("out", "id-3.json") +
                                " hold the same identity (public key " + pk +
                                "…); each proof of a batch needs an identity of its own\n";
    // Put back before the folder is looked at, so refused before anything is mined.
    auto put_back = batch(3, 7);
    EXPECT_EQ(put_back.status, 1);
    EXPECT_EQ(put_back.err, refusal);
    EXPECT_FALSE(fs::exists(out() / "proof-2.bin"));
    EXPECT_FALSE(fs::exists(out() / "proof-3.bin"));

    fs::remove_all(out());
    auto mining = std::async(std::launch::async, [&] { return batch(3, 7, {"--mem", "64MiB", "--interleave", "1"}); });
    while (!fs::exists(out() / "id-1.json") && mining.wait_for(std::chrono::milliseconds(1)) == std::future_status::timeout) {
    }
    fs::copy_file(out() / "id-1.json", dir_ / "copy");
    fs::rename(dir_ / "copy", out() / "id-3.json");
    auto copied = mining.get();
    EXPECT_EQ(copied.status, 1);
    EXPECT_TRUE(copied.err.ends_with("Error: " + inside("out", "id-1.json") + " and " + inside("out", "id-3.json") +
                                     " hold the same identity (public key " + pk_of_identity(out() / "id-1.json").substr(0, 16) +
                                     "…); each proof of a batch needs an identity of its own\n"))
        << copied.err;
    EXPECT_FALSE(fs::exists(out() / "proof-3.bin"));
}

#ifndef _WIN32  // pipes, and links without privilege, are POSIX
// A proof file to be replaced that the user may not write fails before any work, as the write
// would fail after it; run as nobody where the tests run as root.
TEST_F(Batch, AProofFileThatCannotBeReplacedFailsBeforeMining) {
    if (emulator()) GTEST_SKIP() << "the program is run as another user directly, not through the emulator";
    const bool root = ::geteuid() == 0;
    if (root && !fs::exists("/usr/sbin/runuser")) GTEST_SKIP() << "no runuser to run as nobody";
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::create_directory(out());
    write_text(out() / "proof-1.bin", std::string("\x02\x00", 2));  // a write cut off after the version
    fs::permissions(out() / "proof-1.bin", fs::perms(0444));
    if (root) {
        ASSERT_EQ(::chown(out().c_str(), 65534, 65534), 0);
    }
    std::vector<std::string> args = {"batch", "--count", "1", "--epoch", "1", "--mem", "1KiB", "--out-dir", out().string()};
    if (root) args.insert(args.begin(), {"-u", "nobody", "--", VESK_MINER_BINARY});
    auto run = root ? run_process("/usr/sbin/runuser", args, dir_.path()) : run_miner(args, dir_.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, header(1, 1, 32, 16));
    EXPECT_EQ(run.err, "Error: writing " + (out() / "proof-1.bin").string() + "\n\nCaused by:\n    Permission denied\n");
    EXPECT_EQ(entries(out()), std::vector<std::string>{"proof-1.bin"});
}

// What appears at a proof path while an earlier proof is mined is held to the survey's rule at the
// write: a regular file or nothing, never opened otherwise, and never another slot's file.
TEST_F(Batch, WhatAppearsAtAProofPathMidBatchIsNeverWrittenThrough) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "Error: out/proof-2.bin is not a regular file; refusing to write to it\n"},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
         "Error: out/proof-2.bin is not a regular file; refusing to write to it\n"},
        {"a link to the proof before", [](const fs::path& p) { fs::create_symlink("proof-1.bin", p); },
         "Error: out/proof-2.bin is the same file as out/proof-1.bin; each proof needs a file of its own\n"},
        {"a link to the identity", [](const fs::path& p) { fs::create_symlink("id-1.json", p); },
         "Error: out/proof-2.bin is the same file as out/id-1.json; each proof needs a file of its own\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out());
        auto mining = std::async(std::launch::async, [&] { return batch(2, 1, {"--mem", "64MiB", "--interleave", "1"}); });
        const std::string identity = identity_once_written(out() / "id-1.json", mining);
        c.make(out() / "proof-2.bin");
        auto run = mining.wait_for(std::chrono::seconds(60)) == std::future_status::ready ? mining.get() : RunResult{};
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.ends_with(c.err)) << run.err;
        EXPECT_TRUE(fs::is_symlink(out() / "proof-2.bin") || fs::is_fifo(out() / "proof-2.bin"));
        EXPECT_EQ(read_text(out() / "id-1.json"), identity);
        EXPECT_FALSE(fs::exists(out() / "proofs.b64"));
        if (fs::exists(out() / "proof-1.bin")) {
            EXPECT_EQ(verify_file(out() / "proof-1.bin").run.status, 0);
        }
    }
}
#endif

#ifndef _WIN32  // file modes and umasks are POSIX
// The proof files and the combined file are what any new file is: 0666 less the umask, so that
// others may read them where the umask lets them. The identity file alone is the owner's.
TEST_F(Batch, NewProofFilesTakeTheUmask) {
    for (auto [mask, mode] : {std::pair{mode_t{022}, 0644u}, {mode_t{027}, 0640u}}) {
        SCOPED_TRACE(mask);
        fs::remove_all(out());
        const mode_t old = ::umask(mask);
        auto run = batch(2, 1, {"--interleave", "2"});
        ::umask(old);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string name : {"proof-1.bin", "proof-2.bin", "proofs.b64"}) {
            struct stat st {};
            ASSERT_EQ(::stat((out() / name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, mode) << name << " has mode 0" << std::oct << (st.st_mode & 07777);
        }
        EXPECT_TRUE(owner_only(out() / "id-1.json"));
    }
}

// Memory is reckoned for the proofs left to mine: a resumed batch with fewer of them left than
// --interleave asks for, under a limit that holds those few side by side (two 64 MiB datasets,
// not three), mines them without a note.
TEST_F(BatchLimits, FewerLeftThanInterleaveGetNoMemoryNote) {
    auto first = batch(3, 1, {"--mem", "64MiB"});
    ASSERT_EQ(first.status, 0) << first.err;
    fs::remove(out() / "proof-1.bin");
    fs::remove(out() / "proof-3.bin");
    auto run = limited("--as=200000000", {"--count", "3", "--interleave", "3", "--mem", "64MiB"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(holds_this_run(out(), 3, 1));
}

// A group refused its memory ends the run with its own identities written and none of a later
// group's: under a data-size limit below one 64 MiB dataset, proofs mined one at a time stop at
// proof 1, leaving id-1.json alone.
TEST_F(BatchLimits, AGroupRefusedItsMemoryLeavesNoLaterIdentity) {
    auto run = limited("--data=50000000", {"--count", "3", "--interleave", "1", "--mem", "64MiB"});
    EXPECT_EQ(run.status, 1);
    const std::uint64_t dataset = (2097152ull + 2097152 / 128 - 1) * 32;
    EXPECT_EQ(run.err, "Error: cannot allocate " + std::to_string(dataset + (16u << 20)) +
                           " bytes of memory for the dataset and its Merkle tree\n");
    EXPECT_EQ(entries(out()), (std::vector<std::string>{"id-1.json"}));
}
#endif

}  // namespace
}  // namespace vesk::test::e2e
