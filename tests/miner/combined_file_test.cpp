#include "miner/combined_file.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <string>

#include "cli/e2e.hpp"
#include "crypto/bytes.hpp"
#include "miner/proofs.hpp"
#include "support/process.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vesk::miner {
namespace {

using test::full_size_proof;
using test::small_proof;
using test::TempDir;
using test::write_text;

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

}  // namespace
}  // namespace vesk::miner
