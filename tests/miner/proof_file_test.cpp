#include "miner/proof_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <future>
#include <csignal>
#include <utility>

#include "cli/e2e.hpp"
#include "crypto/bytes.hpp"
#include "crypto/keys.hpp"
#include "effort/params.hpp"
#include "effort/proof.hpp"
#include "effort/prove.hpp"
#include "miner/identity.hpp"
#include "support/process.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include "support/syscall_filter.hpp"
#endif

namespace vesk::miner {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// A small proof of a fresh key, as its file holds it.
std::string small_proof() {
    auto made = prove(new_secret_key(), 1, {32, 2}, nullptr);
    const Bytes bytes = made.value().proof.to_bytes();
    return {bytes.begin(), bytes.end()};
}

// A small proof whose every opening has its parents (no challenge at label 0), so that it is as
// long as its header allows: nothing more can follow it in a proof.
std::string full_size_proof() {
    for (;;) {
        const std::string proof = small_proof();
        if (proof.size() == max_proof_size(as_bytes(proof)).value()) return proof;
    }
}

// The combined file is replaced only when it holds what a write of it leaves, whole or cut off:
// pieces each on one line, one blank line between two, each the base64 of a whole proof, but the
// last, which may stop early. Anything else may be a key, in whatever encoding it was saved,
// however far into the file the first other byte comes.
TEST(CombinedTarget, OnlyWhatAWriteLeavesMayBeReplaced) {
    using test::e2e::base64;
    TempDir dir;
    const auto path = dir / "proofs.b64";
    const std::string proof = full_size_proof(), other = small_proof();
    const std::string text = base64(proof);
    std::string wrapped;  // as base64(1) writes it: lines of 76 and a final line break, here CR LF
    for (std::size_t at = 0; at < text.size(); at += 76) wrapped += text.substr(at, 76) + "\r\n";
    const std::string hex_key = test::e2e::GENERATOR_SK;
    struct Case {
        const char* name;
        std::string content;
        bool replaceable;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"proofs as a batch writes them", text + "\n\n" + base64(other), true},
        {"proofs with CR LF breaks", text + "\r\n\r\n" + base64(other), true},
        {"cut off inside a group at the end", text + "\n\n" + base64(other).substr(0, 101), true},
        {"cut off inside the break after a proof", text + "\n", true},
        {"cut off after the break", text + "\n\n", true},
        {"cut off inside the version", base64(proof).substr(0, 2), true},
        {"line breaks only", "\n\r\n\n", false},
        {"a blank line first", "\n\n" + text, false},
        {"two blank lines between proofs", text + "\n\n\n" + base64(other), false},
        {"wrapped lines", wrapped + "\r\n" + wrapped, false},
        {"a cut-off proof first", base64(proof.substr(0, 30)) + "\n\n" + text, false},
        {"a proof's start, then a key on the next line", text.substr(0, 28) + "\n" + hex_key, false},
        {"a proof's start, then a key after a blank line", text.substr(0, 400) + "\n\n" + hex_key, false},
        {"a proof's start, then an identity in base64", text.substr(0, 28) + "\n" + base64(test::e2e::GENERATOR_IDENTITY),
         false},
        {"a whole proof, then one more character", text + "A", false},
        {"padding inside a cut-off piece", text.substr(0, 4) + "AA==", false},
        {"two proofs with one line break between", text + "\n" + base64(other), false},
        {"a file of underscores", std::string(100, '_'), false},
        {"a secret key in hex", hex_key, false},
        {"a secret key in hex, a line break after", hex_key + "\n", false},
        {"an identity file saved as base64", base64(test::e2e::GENERATOR_IDENTITY), false},
        {"a recovery phrase, a word a line", "abandon\nability\nable\nabout\nabove\nabsent\n", false},
        {"a proof with bytes after it", base64(proof + "xyz"), false},
        {"a proof cut inside a group before another", text.substr(0, 101) + "\n\n" + text, false},
        {"a space after a proof", text + " ", false},
        {"a CR alone after a proof", text + "\r" + text, false},
        {"a NUL between proofs", text + "\n\n" + std::string(1, '\0') + text, false},
        {"megabytes of base64 that is no proof", std::string(3 << 20, 'A'), false},
        {"a key after megabytes of proofs", [&] {
             std::string many;
             while (many.size() < (3u << 20)) many += text + "\n\n";
             return many + hex_key;
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(path, c.content);
        auto checked = check_combined_target(path);
        EXPECT_EQ(checked.has_value(), c.replaceable);
        if (checked) {
            EXPECT_EQ(checked->target, Target::replaceable);
        } else {
            EXPECT_EQ(checked.error().message, path.string() + " is not a file of base64 proofs; refusing to overwrite it");
        }
    }
    std::filesystem::remove(path);
    EXPECT_EQ(check_combined_target(path).value().target, Target::nothing);
}

#ifndef _WIN32
// Judges what an endless pipe gives, `head` and then `block` over and over; returns how many
// bytes the judge took before it answered.
std::size_t bytes_read_judging_endless(const std::string& head, const std::string& block) {
    TempDir dir;
    const auto fifo = dir / "endless";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto written = std::async(std::launch::async, [&] {
        std::signal(SIGPIPE, SIG_IGN);
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        std::size_t total = 0;
        for (const std::string* text = head.empty() ? &block : &head; total < (64u << 20); text = &block) {
            const auto n = ::write(fd, text->data(), text->size());
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return total;
    });
    {
        auto reader = platform::FileReader::open(fifo);
        EXPECT_TRUE(reader);
        if (reader) {
            EXPECT_EQ(combined_file_may_go(*reader), false);
        }
    }
    return written.get();
}

// A piece is read no further than the proof its head announces can reach, and a file of blank
// lines no further than a piece could go: endless input is refused after a bounded read, never
// gathered whole.
TEST(CombinedTarget, EndlessInputIsRefusedAfterABoundedRead) {
    const struct {
        const char* name;
        std::string head, block;
    } cases[] = {
        {"base64 after a proof's head", test::e2e::base64(small_proof()).substr(0, 200), std::string(1 << 16, 'A')},
        {"blank lines", "", std::string(1 << 16, '\n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(bytes_read_judging_endless(c.head, c.block), 4u << 20);
    }
}
#endif

// Every start of a valid proof, cut anywhere, is one; a whole proof is not, nor anything with a
// field that no valid proof holds there, however little of it is complete, nor a start followed
// by something else (a key in whatever form).
TEST(ProofPrefix, OnlyStartsOfAValidProofCount) {
    const std::string proof = full_size_proof();
    const ByteView as_view = as_bytes(proof);
    const Bytes bytes(as_view.begin(), as_view.end());
    for (std::size_t n = 0; n < bytes.size(); ++n)
        ASSERT_TRUE(is_proof_prefix(ByteView(bytes).first(n))) << n;
    EXPECT_FALSE(is_proof_prefix(bytes));
    EXPECT_TRUE(proof_may_replace(bytes, false));
    EXPECT_FALSE(proof_may_replace(ByteView(bytes).first(100), false));
    const std::string key = test::e2e::GENERATOR_IDENTITY;
    // A byte of each field changed: refused by the time the bytes that show it wrong are in.
    namespace h = proof_header;
    namespace layout = label_opening_layout;
    const std::size_t opening = layout::size(path_length(32));
    const std::size_t prev = h::SIZE + opening + 1, antecedent = prev + opening;
    struct Field {
        const char* name;
        std::size_t at;     // the byte changed
        std::size_t shown;  // how many bytes show it
        std::uint8_t value;  // what it becomes (0 for the tag: a label 0 has no parents)
    };
    const Field fields[] = {
        {"version", 0, 1, 0x42},
        {"label count", h::N_LABELS.offset, h::COUNTS_END, 0x42},
        {"root, through the VRF", h::ROOT.offset, h::SIZE, 0},
        {"VRF proof", h::VRF_PROOF.offset + 40, h::SIZE, 0},
        {"target index", h::SIZE, h::SIZE + 1, 0},
        {"target path", h::SIZE + layout::PATH, h::SIZE + opening, 0},
        {"tag", h::SIZE + opening, h::SIZE + opening + 1, 0},
        {"first parent's index", prev, prev + 1, 0},
        {"first parent's path", prev + layout::PATH, prev + opening, 0},
        {"antecedent's index", antecedent, antecedent + 1, 0},
        {"target label, through its parents", h::SIZE + layout::LABEL.offset, antecedent + layout::LABEL.end(), 0},
        {"antecedent's label", antecedent + layout::LABEL.offset, antecedent + layout::LABEL.end(), 0},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        Bytes changed(bytes);
        changed[field.at] = field.value == 0 && field.at != h::SIZE + opening ? changed[field.at] ^ 0x40 : field.value;
        if (field.at == h::SIZE + opening) changed[field.at] = 0;
        EXPECT_TRUE(is_proof_prefix(ByteView(changed).first(field.shown - 1)) || field.shown - 1 > field.at)
            << "refused before it shows";
        EXPECT_FALSE(is_proof_prefix(ByteView(changed).first(field.shown)));
    }
    // A public key that is no encoding at all (above the field's prime) is refused once it is in.
    Bytes no_key(bytes.begin(), bytes.begin() + h::PK.end());
    std::fill(no_key.begin() + h::PK.offset, no_key.end(), 0xff);
    EXPECT_TRUE(is_proof_prefix(ByteView(no_key).first(h::PK.end() - 1)));
    EXPECT_FALSE(is_proof_prefix(no_key));
    for (const std::size_t cut : {std::size_t{20}, std::size_t{164}, std::size_t{600}}) {
        SCOPED_TRACE(cut);
        const std::string followed = proof.substr(0, cut) + key;
        EXPECT_FALSE(is_proof_prefix(as_bytes(followed)));
    }
    EXPECT_FALSE(is_proof_prefix(as_bytes(proof + "x")));
}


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

TEST(CombinedTarget, AFileCreatedDuringTheLookIsJudged) {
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

}  // namespace
}  // namespace vesk::miner
