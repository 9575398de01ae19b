#include "miner/combined_file.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "effort/proof.hpp"
#include "miner/proof_file.hpp"
#include "platform/command_line.hpp"

namespace vesk::miner {

std::string proof_text(ByteView proof) {
    std::string text(sodium_base64_ENCODED_LEN(proof.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), proof.data(), proof.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

std::string combined_text(std::span<std::string> pieces) {
    std::string combined;
    std::size_t length = 0;
    for (const std::string& piece : pieces) length += piece.size() + 2;
    combined.reserve(length);  // grown once: the texts of 65535 proofs are most of the memory
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) combined += "\n\n";
        combined += pieces[k];
        std::string().swap(pieces[k]);
    }
    return combined;
}

namespace {

bool is_base64_char(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// Characters of base64 for `bytes` bytes, padded.
std::uint64_t base64_length(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

std::optional<Bytes> decode_base64(std::string_view text) {
    // The decoder takes no null buffer, which an empty text and an empty vector may have.
    if (text.empty()) return Bytes{};
    Bytes bytes(text.size() / 4 * 3 + 1);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// One piece of the combined file, gathered a character at a time: refused as soon as its head
// shows that it can be no proof, or it grows longer than the proof its head announces.
class Piece {
public:
    // False once the piece can no longer be a proof's text.
    bool add(std::uint8_t c) {
        text_ += static_cast<char>(c);
        if (!limit_ && text_.size() == HEAD_CHARS) {
            auto head = decode_base64(text_);
            // A head the decoder refuses is no proof and no cut-off proof.
            const auto largest = head ? max_proof_size(*head) : std::nullopt;
            if (!largest) return false;
            limit_ = base64_length(*largest);
        }
        return !limit_ || text_.size() <= *limit_;
    }

    // Whether the piece is a whole proof's text.
    bool whole() const {
        auto bytes = decode_base64(text_);
        return bytes && Proof::from_bytes(*bytes).has_value();
    }

    // Whether the piece is the start of a proof's text, cut off before its end (inside a group
    // of four too, where the rest of the group may hold no padding before its own end).
    bool cut_off() const {
        // Padding ends a text: in the whole groups it says the text ended there.
        const std::string_view groups = std::string_view(text_).substr(0, text_.size() / 4 * 4);
        if (groups.find('=') != std::string_view::npos) return false;
        auto bytes = decode_base64(groups);
        return bytes && is_proof_prefix(*bytes);
    }

    bool empty() const { return text_.empty(); }
    void clear() {
        text_.clear();
        limit_.reset();
    }

private:
    // The base64 of a proof header's fixed fields, and a little more.
    static constexpr std::size_t HEAD_CHARS = (proof_header::COUNTS_END + 2) / 3 * 4;

    std::string text_;
    std::optional<std::uint64_t> limit_;
};

}  // namespace

std::expected<bool, std::error_code> combined_file_may_go(platform::FileReader& reader, bool prefix_too) {
    // The file as a write leaves it: piece, break, break, piece, ... Where it stands:
    enum class At { piece, one_break, two_breaks };  // inside a piece; after one line break; after two
    constexpr std::size_t CHUNK = 1 << 20;
    Piece piece;
    At at = At::piece;
    bool carriage = false;  // a CR that must be followed by LF
    Bytes chunk;
    do {
        chunk.clear();
        if (auto read = reader.read_up_to(chunk, CHUNK); !read) return std::unexpected(read.error());
        for (const std::uint8_t c : chunk) {
            if (carriage && c != '\n') return false;
            if (c == '\r') {
                carriage = true;
                continue;
            }
            if (c == '\n') {
                carriage = false;
                if (at == At::piece) {
                    // A piece ends at its line's end, whole; nothing precedes the first one.
                    if (piece.empty() || !piece.whole()) return false;
                    piece.clear();
                    at = At::one_break;
                } else if (at == At::one_break) {
                    at = At::two_breaks;
                } else {
                    return false;  // a second blank line
                }
                continue;
            }
            if (at == At::one_break) return false;  // a piece on two lines
            if (!is_base64_char(c) || !piece.add(c)) return false;
            at = At::piece;
        }
    } while (chunk.size() == CHUNK);
    if (at == At::piece && !carriage) {
        if (piece.empty()) return prefix_too;  // an empty file
        return piece.whole() || (prefix_too && piece.cut_off());
    }
    // The write stopped inside the break after a whole piece, or after it before the next piece.
    return prefix_too;
}

std::expected<Judged, Error> detail::check_combined_target(const std::filesystem::path& path, RegularOpener open,
                                                           const WriteContext& context) {
    auto looked = detail::look_at_target(path, COMBINED_TARGET, open, context);
    if (!looked) return std::unexpected(std::move(looked.error()));
    if (!looked->file) {
        // The proofs are to be read back and pasted: a device or a pipe would swallow them.
        if (looked->found == Target::not_a_file && !looked->folder)
            return std::unexpected(Error(fmt::format("{} is not a regular file; refusing to write the proofs to it",
                                                     platform::display_path(path))));
        return Judged{looked->found, std::nullopt, std::nullopt};
    }
    auto may_go = combined_file_may_go(*looked->file);
    if (!may_go) return std::unexpected(detail::unreadable(path, may_go.error()));
    if (!*may_go) return std::unexpected(detail::not_replaceable(path, COMBINED_TARGET.what));
    return Judged{Target::replaceable, looked->file->state(), std::nullopt};
}

std::expected<Judged, Error> check_combined_target(const std::filesystem::path& path, const WriteContext& context) {
    return detail::check_combined_target(path, platform::FileReader::open_regular, context);
}

const TargetRule COMBINED_TARGET{check_combined_target, combined_file_may_go, "a file of base64 proofs"};

}  // namespace vesk::miner
