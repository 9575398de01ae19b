// Shared pieces of the end-to-end tests of mine, verify and batch: known identities, runs of the
// real binary, expected report texts with durations masked, and small independent helpers
// (base64, hex checks) to compare the files the commands write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/os_errors.hpp"
#include "support/process.hpp"
#include "support/vectors.hpp"

namespace vesk::test::e2e {

namespace fs = std::filesystem;

// An identity file with the secret scalar 1, so its public key is the ristretto255 generator;
// the exact text the program itself would write for that key.
inline const std::string GENERATOR_SK = "0100000000000000000000000000000000000000000000000000000000000000";
inline const std::string GENERATOR_PK = "e2f2ae0a6abc4e71a884a961c500515f58e30b6aa582dd8db6a65945e08d2d76";
inline std::string identity_text(const std::string& sk, const std::string& pk) {
    return "{\n  \"sk\": \"" + sk + "\",\n  \"pk\": \"" + pk + "\"\n}";
}
inline const std::string GENERATOR_IDENTITY = identity_text(GENERATOR_SK, GENERATOR_PK);

inline const std::string ZERO_THRESHOLD(64, '0');
inline const std::string HALF_THRESHOLD = "80" + std::string(62, '0');
inline const std::string ELIGIBLE = "ELIGIBLE ✓";
inline const std::string NOT_ELIGIBLE = "NOT ELIGIBLE";

// Every printed duration ("12.35s", "250.00ms", "3.21µs", "0.00ns") becomes "<T>".
inline std::string mask_durations(const std::string& text) {
    static const std::regex duration("[0-9]+\\.[0-9]{2}(s|ms|µs|ns)");
    return std::regex_replace(text, duration, "<T>");
}

// Each text followed by a line feed.
inline std::string lines(std::initializer_list<std::string> texts) {
    std::string out;
    for (const auto& t : texts) out += t + "\n";
    return out;
}

// Report text fit for a file: only printable characters and line feeds (no carriage return, no
// escape sequence), and nothing of the progress line.
inline ::testing::AssertionResult plain_report(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7f)
            return ::testing::AssertionFailure() << "control byte " << int(c) << " at " << i << " in:\n" << text;
    }
    for (const char* bar_part : {"%", "effort", "done", "=>", "[="})
        if (text.find(bar_part) != std::string::npos)
            return ::testing::AssertionFailure() << "progress text \"" << bar_part << "\" in:\n" << text;
    return ::testing::AssertionSuccess();
}

inline bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The rest of the line that starts with `label` (without its line feed), or "" when absent.
inline std::string line_value(const std::string& text, const std::string& label) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.starts_with(label)) return line.substr(label.size());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

// The hexadecimal part of a beta prefix as printed ("0dfb…" gives "0dfb").
inline std::string beta_hex(const std::string& printed) {
    const std::string ellipsis = "…";
    if (!printed.ends_with(ellipsis)) return {};
    return printed.substr(0, printed.size() - ellipsis.size());
}

// Independent RFC 4648 base64, standard alphabet, with padding.
inline std::string base64(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += ALPHABET[(v >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Runs keygen into `path` and returns the public key it printed.
inline std::string keygen(const fs::path& path) {
    auto run = run_miner({"keygen", "--out", path.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string pk = line_value(run.out, "  pk   ");
    EXPECT_TRUE(is_lower_hex(pk, 64)) << run.out;
    return pk;
}

// The public key written in an identity file.
inline std::string pk_of_identity(const fs::path& path) {
    const std::string text = read_text(path);
    const auto at = text.find("\"pk\": \"");
    return at == std::string::npos ? std::string() : text.substr(at + 7, 64);
}

// The five header lines of `mine`, the fifth empty.
inline std::string mine_header(std::uint64_t epoch, std::uint64_t labels, std::uint64_t mib, unsigned challenges) {
    return lines({"VESK v2 MINER · CORVI PARTICIPATION", "  epoch      " + std::to_string(epoch),
                  "  dataset    " + std::to_string(labels) + " labels (" + std::to_string(mib) + " MiB)",
                  "  challenges " + std::to_string(challenges), ""});
}

// The six report lines of a successful `mine`, durations masked.
inline std::string mine_report(std::uintmax_t bytes, const std::string& beta16, const std::string& verdict,
                               const std::string& out) {
    return lines({"", "  PROOF GENERATED   " + std::to_string(bytes) + " bytes in <T>",
                  "  VRF VERIFIED      beta " + beta16 + "…", "  " + verdict + "          verified in <T>", "",
                  "  proof file " + out});
}

// The report of a successful `verify`, durations masked.
inline std::string verify_report(std::uint64_t epoch, const std::string& pk, std::uint64_t labels,
                                 const std::string& root, const std::string& beta32, const std::string& verdict) {
    return lines({"PROOF VALID ✓ (<T>)", "  epoch      " + std::to_string(epoch), "  identity   " + pk,
                  "  dataset    " + std::to_string(labels) + " labels", "  root       " + root,
                  "  beta       " + beta32 + "…", "  draw       " + verdict});
}

// What `verify` reports about a file that it accepts.
struct Verified {
    RunResult run;
    std::string root;    // 64 hex characters
    std::string beta32;  // the 32 hex characters of the beta prefix
};

inline Verified verify_file(const fs::path& proof, const std::vector<std::string>& extra = {},
                            const fs::path& cwd = {}) {
    std::vector<std::string> args = {"verify", proof.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Verified v{run_miner(args, cwd), {}, {}};
    EXPECT_EQ(v.run.status, 0) << v.run.err;
    v.root = line_value(v.run.out, "  root       ");
    v.beta32 = beta_hex(line_value(v.run.out, "  beta       "));
    EXPECT_TRUE(is_lower_hex(v.root, 64)) << v.run.out;
    EXPECT_TRUE(is_lower_hex(v.beta32, 32)) << v.run.out;
    return v;
}

// The verdict a threshold of 0x80 followed by zero bytes gives for a beta prefix.
inline std::string half_threshold_verdict(const std::string& beta_hex_prefix) {
    return std::stoi(beta_hex_prefix.substr(0, 2), nullptr, 16) < 0x80 ? ELIGIBLE : NOT_ELIGIBLE;
}

// A path as the program shows a file it names inside `folder`: joined with the system's own
// separator ("out/proofs.b64", "out\\proofs.b64" on Windows).
inline std::string inside(const std::string& folder, const std::string& name) {
    const auto text = (fs::path(reinterpret_cast<const char8_t*>(folder.c_str())) / name).u8string();
    return std::string(text.begin(), text.end());
}

// The names of the entries of a folder, sorted.
inline std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using test::VECTORS_DIR;

}  // namespace vesk::test::e2e
