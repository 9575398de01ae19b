#include "miner/outputs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "cli/e2e.hpp"
#include "crypto/bytes.hpp"
#include "miner/combined_file.hpp"
#include "miner/proofs.hpp"
#include "support/process.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include "support/syscall_filter.hpp"
#endif

namespace vesk::miner {
namespace {

using test::read_text;
using test::small_proof;
using test::TempDir;
using test::write_text;

// Another run creates the file between a failed open and the question whether anything is
// there: the file it made is what gets judged, not an error. One that stays unreadable is refused.
std::expected<platform::FileReader, std::error_code> created_by_a_racing_run(const std::filesystem::path& path) {
    if (std::filesystem::exists(path)) return platform::FileReader::open_regular(path);
    write_text(path, "AgAA");  // a write cut off after a proof's version
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

std::expected<platform::FileReader, std::error_code> never_readable(const std::filesystem::path&) {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
}

TEST(TargetLook, AFileCreatedDuringTheLookIsJudged) {
    TempDir dir;
    const auto path = dir / "proofs.b64";
    EXPECT_EQ(detail::check_combined_target(path, created_by_a_racing_run).value().target, Target::replaceable);
    auto refused = detail::check_proof_target(path, never_readable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, path.string() + " cannot be read; refusing to overwrite it");
}

// Nothing was there when the check looked, as when another program creates the file right after
// the check: the write must then replace nothing, and judge what appeared.
TEST(WriteChecked, AFileThatAppearsAfterTheCheckIsNotReplaced) {
    TempDir dir;
    const auto path = dir / "t.json";
    write_text(path, "{\"sk\": \"...\"}");
    auto written = write_checked(path, as_bytes(std::string("a proof")), PROOF_TARGET, Judged{});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, path.string() + " is not a proof file; refusing to overwrite it");
    EXPECT_EQ(read_text(path), "{\"sk\": \"...\"}");
}

// An identity saved at the path right before the new file takes its place, after every look
// before it, is kept and the write refused, for a proof and for the combined file alike; an
// older proof, or older proofs' text, is replaced.
TEST(WriteChecked, AnIdentitySavedRightBeforeTheMoveIsKept) {
    TempDir dir;
    const std::string proof = small_proof();
    struct Case {
        const char* name;
        const TargetRule& rule;
        std::string old_content, new_content, what;
    };
    const Case cases[] = {
        {"proof", PROOF_TARGET, proof, small_proof(), "a proof file"},
        {"combined", COMBINED_TARGET, test::e2e::base64(proof), test::e2e::base64(small_proof()),
         "a file of base64 proofs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        write_text(path, c.old_content);
        bool saved = false;
        WriteContext saving;
        saving.before_move = [&] {
            if (!std::exchange(saved, true)) write_text(path, test::e2e::GENERATOR_IDENTITY);
        };
        auto written = write_checked(path, as_bytes(c.new_content), c.rule, c.rule.check(path, {}).value(), saving);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, path.string() + " is not " + c.what + "; refusing to overwrite it");
        EXPECT_EQ(read_text(path), test::e2e::GENERATOR_IDENTITY);
        EXPECT_FALSE(c.rule.check(path, {}));
        EXPECT_FALSE(write_checked(path, as_bytes(c.new_content), c.rule, Judged{Target::replaceable, std::nullopt, std::nullopt}));
        write_text(path, c.old_content);
        ASSERT_TRUE(write_checked(path, as_bytes(c.new_content), c.rule, c.rule.check(path, {}).value()).has_value());
        EXPECT_EQ(read_text(path), c.new_content);
    }
    EXPECT_EQ(test::e2e::entries(dir.path()), (std::vector<std::string>{"combined", "proof"}));
}

#ifdef __linux__  // system call filters are Linux's
// A file that cannot be read when it is judged at the move (a failing disk) is kept, and said to
// be unreadable with the system's error, not taken for a file that is no proof.
TEST(WriteChecked, AFileThatCannotBeReadAtTheMoveIsNamedSo) {
    TempDir dir;
    const auto path = dir / "p.bin";
    write_text(path, small_proof());
    const Judged judged = check_proof_target(path).value();
    const int status = [&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!test::fail_system_calls({{SYS_read, EIO}})) ::_exit(77);
            auto written = write_checked(path, as_bytes(small_proof()), PROOF_TARGET, judged);
            const bool named = !written && written.error().message == path.string() + " cannot be read; refusing to overwrite it" &&
                               !written.error().causes.empty() && written.error().causes[0] == "Input/output error";
            ::_exit(named ? 0 : 1);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }();
    if (status == 77) GTEST_SKIP() << test::no_filter_reason();
    EXPECT_EQ(status, 0);
}
#endif

// Another output's file that takes the path right before the new file does (a link made then) is
// refused at the move, whatever it holds: never replaced as this output's own.
TEST(WriteChecked, AnotherOutputsFileAtTheMoveIsKept) {
    TempDir dir;
    const auto path = dir / "proof-2.bin", other = dir / "proof-1.bin";
    const std::string proof = small_proof();
    write_text(other, proof);
    const auto other_id = platform::file_id(other).value();
    WriteContext context;
    context.owner_elsewhere = [&](const platform::FileId& id) -> std::optional<std::filesystem::path> {
        if (id == other_id) return other;
        return std::nullopt;
    };
    write_text(path, small_proof());
    const Judged judged = check_proof_target(path).value();
    bool linked = false;
    context.before_move = [&] {
        if (std::exchange(linked, true)) return;
        std::filesystem::remove(path);
        std::filesystem::create_hard_link(other, path);
    };
    auto written = write_checked(path, as_bytes(small_proof()), PROOF_TARGET, judged, context);
    ASSERT_FALSE(written);
    EXPECT_EQ(read_text(other), proof);
    EXPECT_EQ(platform::file_id(path), other_id);
}

// Every input of the list is kept from the output, by any name that leads to it (a hard link
// too), and the refusal names the one that the output is, under the output's option when it
// has one; an output that is none of them, or not there yet, passes.
TEST(RefuseProtected, EveryInputOfTheListIsKeptByAnyName) {
    TempDir dir;
    const auto identity = dir / "id.json", wallet = dir / "wallet.txt", link = dir / "link";
    write_text(identity, "{}");
    write_text(wallet, "w");
    std::filesystem::create_hard_link(wallet, link);
    const ProtectedInput inputs[] = {{identity, IDENTITY_FILE}, {wallet, "the wallet file"}};
    auto refused = refuse_protected({link, "--out"}, inputs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "--out " + link.string() + " is the wallet file; refusing to overwrite it");
    refused = refuse_protected({identity, {}}, inputs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, identity.string() + " is the identity file; refusing to overwrite it");
    write_text(dir / "proof.bin", "");
    EXPECT_TRUE(refuse_protected({dir / "proof.bin", "--out"}, inputs));
    EXPECT_TRUE(refuse_protected({dir / "absent", "--out"}, inputs));
}

}  // namespace
}  // namespace vesk::miner
