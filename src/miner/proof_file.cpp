#include "miner/proof_file.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "effort/proof.hpp"
#include "platform/command_line.hpp"

namespace vesk::miner {

std::expected<Bytes, std::error_code> read_proof(platform::FileReader& reader) {
    Bytes bytes;
    if (auto read = reader.read_up_to(bytes, proof_header::COUNTS_END); !read) return std::unexpected(read.error());
    const auto largest = max_proof_size(bytes);
    if (!largest) return bytes;  // too short, or a header the decoder refuses
    if (auto read = reader.read_up_to(bytes, static_cast<std::size_t>(*largest) + 1); !read)
        return std::unexpected(read.error());
    return bytes;
}

std::expected<Bytes, std::error_code> read_proof_file(const std::filesystem::path& path) {
    auto reader = platform::FileReader::open(path);
    if (!reader) return std::unexpected(reader.error());
    return read_proof(*reader);
}

bool proof_may_replace(ByteView bytes) { return Proof::from_bytes(bytes).has_value() || is_cut_off_proof(bytes); }

bool proof_file_may_go(platform::FileReader& reader) {
    auto bytes = read_proof(reader);
    return bytes && proof_may_replace(*bytes);
}

namespace {

bool is_base64_char(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// Characters of base64 for `bytes` bytes, padded.
std::uint64_t base64_length(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

// One piece of the combined file, gathered a character at a time: refused as soon as its head
// shows that it can be no proof, or it grows longer than the proof its head announces.
class Piece {
public:
    // False once the piece can no longer be what a proof file may replace.
    bool add(std::uint8_t c) {
        text_ += static_cast<char>(c);
        if (!limit_ && text_.size() == HEAD_CHARS) {
            auto head = decode(text_);
            // A head the decoder refuses is no proof and no cut-off proof.
            const auto largest = head ? max_proof_size(*head) : std::nullopt;
            if (!largest) return false;
            limit_ = base64_length(*largest);
        }
        return !limit_ || text_.size() <= *limit_;
    }

    // Whether the piece, now complete, may be replaced; `at_end` lets it stop inside a group.
    bool may_go(bool at_end) const {
        std::string_view text = text_;
        if (at_end) text = text.substr(0, text.size() / 4 * 4);
        auto bytes = decode(text);
        return bytes && proof_may_replace(*bytes);
    }

    bool empty() const { return text_.empty(); }
    void clear() {
        text_.clear();
        limit_.reset();
    }

private:
    // The base64 of a proof header's fixed fields, and a little more.
    static constexpr std::size_t HEAD_CHARS = (proof_header::COUNTS_END + 2) / 3 * 4;

    static std::optional<Bytes> decode(std::string_view text) {
        Bytes bytes(text.size() / 4 * 3);
        std::size_t length = 0;
        if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0)
            return std::nullopt;
        bytes.resize(length);
        return bytes;
    }

    std::string text_;
    std::optional<std::uint64_t> limit_;
};

}  // namespace

std::expected<bool, std::error_code> combined_file_may_go(platform::FileReader& reader) {
    constexpr std::size_t CHUNK = 1 << 20;
    Piece piece;
    bool line_empty = true;  // nothing but CR yet on the current line
    Bytes chunk;
    do {
        chunk.clear();
        if (auto read = reader.read_up_to(chunk, CHUNK); !read) return std::unexpected(read.error());
        for (const std::uint8_t c : chunk) {
            if (c == '\n') {
                // A blank line ends the piece before it.
                if (line_empty && !piece.empty()) {
                    if (!piece.may_go(false)) return false;
                    piece.clear();
                }
                line_empty = true;
            } else if (c != '\r') {
                if (!is_base64_char(c) || !piece.add(c)) return false;
                line_empty = false;
            }
        }
    } while (chunk.size() == CHUNK);
    return piece.empty() || piece.may_go(true);
}

namespace {

Error not_replaceable(const std::filesystem::path& path, std::string_view what) {
    return Error(fmt::format("{} is not {}; refusing to overwrite it", platform::display_path(path), what));
}

Error unreadable(const std::filesystem::path& path, const std::error_code& ec) {
    return Error(ec.message()).context(fmt::format("{} cannot be read; refusing to overwrite it", platform::display_path(path)));
}

// The regular file at `path` opened to be looked at, or in `found` what is there instead.
struct Looked {
    std::optional<platform::FileReader> file;
    Target found = Target::replaceable;
    bool folder = false;
};
std::expected<Looked, Error> look_at(const std::filesystem::path& path, detail::RegularOpener open) {
    // A file that another run creates right after a failed open is there by the time its absence
    // is asked about: it is opened again rather than taken for one that cannot be read.
    constexpr int LOOKS = 3;
    for (int look = 1;; ++look) {
        auto reader = open(path);
        if (reader) return Looked{std::move(*reader)};
        const std::error_code& ec = reader.error();
        if (ec == platform::not_regular_file() || ec == std::errc::is_a_directory)
            return Looked{std::nullopt, Target::not_a_file, ec == std::errc::is_a_directory};
        // Whatever the system's error for it, what is not there cannot be lost; anything else that
        // cannot be opened (a file without read access, a link that leads nowhere) might be.
        if (!platform::path_exists(path)) return Looked{std::nullopt, Target::nothing};
        if (look == LOOKS) return std::unexpected(unreadable(path, ec));
    }
}

}  // namespace

std::expected<Target, Error> detail::check_proof_target(const std::filesystem::path& path, RegularOpener open) {
    auto looked = look_at(path, open);
    if (!looked) return std::unexpected(std::move(looked.error()));
    if (!looked->file) {
        // A disk is no proof file, whatever its first bytes.
        if (auto fit = platform::check_writable(path); !fit && fit.error() == platform::block_device())
            return std::unexpected(not_replaceable(path, "a proof file"));
        return looked->found;
    }
    auto bytes = read_proof(*looked->file);
    if (!bytes) return std::unexpected(unreadable(path, bytes.error()));
    if (!proof_may_replace(*bytes)) return std::unexpected(not_replaceable(path, "a proof file"));
    return Target::replaceable;
}

std::expected<Target, Error> detail::check_combined_target(const std::filesystem::path& path, RegularOpener open) {
    auto looked = look_at(path, open);
    if (!looked) return std::unexpected(std::move(looked.error()));
    if (!looked->file) {
        // The proofs are to be read back and pasted: a device or a pipe would swallow them.
        if (looked->found == Target::not_a_file && !looked->folder)
            return std::unexpected(Error(fmt::format("{} is not a regular file; refusing to write the proofs to it",
                                                     platform::display_path(path))));
        return looked->found;
    }
    auto may_go = combined_file_may_go(*looked->file);
    if (!may_go) return std::unexpected(unreadable(path, may_go.error()));
    if (!*may_go) return std::unexpected(not_replaceable(path, "a file of base64 proofs"));
    return Target::replaceable;
}

std::expected<Target, Error> check_proof_target(const std::filesystem::path& path) {
    return detail::check_proof_target(path, platform::FileReader::open_regular);
}

std::expected<Target, Error> check_combined_target(const std::filesystem::path& path) {
    return detail::check_combined_target(path, platform::FileReader::open_regular);
}

namespace {
bool combined_may_go(platform::FileReader& reader) {
    auto may_go = combined_file_may_go(reader);
    return may_go && *may_go;
}
}  // namespace

const TargetRule PROOF_TARGET{check_proof_target, proof_file_may_go, "a proof file"};
const TargetRule COMBINED_TARGET{check_combined_target, combined_may_go, "a file of base64 proofs"};

std::expected<void, Error> detail::write_checked(const std::filesystem::path& path, ByteView bytes,
                                                 const TargetRule& rule, const std::function<void()>& before_move) {
    auto target = rule.check(path);
    if (!target) return std::unexpected(std::move(target.error()));
    const platform::Judge judge = rule.may_go;
    if (*target == Target::nothing) {
        auto created = platform::create_new_public_file(path, bytes, judge);
        if (created) return {};
        if (created.error() != std::errc::file_exists) return std::unexpected(file_error("writing", path, created.error()));
        // Something appeared meanwhile (or a link leads nowhere yet): it is judged like the rest.
        target = rule.check(path);
        if (!target) return std::unexpected(std::move(target.error()));
    }
    auto written = platform::detail::replace_file(path, bytes, judge, before_move);
    if (written) return {};
    if (written.error() == platform::refused_replacement()) return std::unexpected(not_replaceable(path, rule.what));
    return std::unexpected(file_error("writing", path, written.error()));
}

std::expected<void, Error> write_checked(const std::filesystem::path& path, ByteView bytes, const TargetRule& rule) {
    return detail::write_checked(path, bytes, rule, {});
}

}  // namespace vesk::miner
