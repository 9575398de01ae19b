#include "miner/proof_file.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "crypto/keys.hpp"
#include "crypto/merkle.hpp"
#include "crypto/vrf.hpp"
#include "effort/challenges.hpp"
#include "effort/labels.hpp"
#include "effort/params.hpp"
#include "effort/proof.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"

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

namespace {

// Walks the fields of a proof's encoding that `bytes` hold, checking each complete one against
// what a valid proof holds there.
class PrefixWalk {
public:
    explicit PrefixWalk(ByteView bytes) : bytes_(bytes) {}

    // True while every field so far is right; `done` says the bytes have all been looked at.
    bool run() {
        namespace h = proof_header;
        const auto version = le16(PROOF_VERSION);
        const std::size_t in_version = std::min(bytes_.size(), h::VERSION.size);
        if (!std::equal(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(in_version), version.begin()))
            return false;
        if (bytes_.size() < h::COUNTS_END) return true;
        if (!max_proof_size(bytes_)) return false;  // counts the decoder refuses
        n_ = read_le64(bytes_.data() + h::N_LABELS.offset);
        challenges_ = read_le16(bytes_.data() + h::CHALLENGES.offset);
        if (bytes_.size() < h::PK.end()) return true;
        std::copy_n(bytes_.data() + h::PK.offset, pk_.size(), pk_.begin());
        const auto key = PublicKey::from_bytes(pk_);
        if (!key) return false;
        if (bytes_.size() < h::SIZE) return true;
        Hash32 root;
        VrfProofBytes vrf;
        std::copy_n(bytes_.data() + h::ROOT.offset, root.size(), root.begin());
        std::copy_n(bytes_.data() + h::VRF_PROOF.offset, vrf.size(), vrf.begin());
        const auto pi = VrfProof::from_bytes(vrf);
        if (!pi) return false;
        const std::uint64_t epoch = read_le64(bytes_.data() + h::EPOCH.offset);
        const auto beta = vrf_verify(*key, vrf_input(epoch, pk_, root), *pi);
        if (!beta) return false;
        root_ = root;
        seed_ = derive_seed(pk_, epoch);
        depth_ = path_length(n_);
        pos_ = h::SIZE;
        for (std::uint16_t j = 0; j < challenges_; ++j) {
            const std::uint64_t c = challenge_index(*beta, j, n_);
            Label target, prev, antecedent;
            // Label 0 is known from the seed alone; any other from its parents, checked as soon
            // as the antecedent's label is in, before its path.
            auto target_ok = [&](const Label& label) { return c != 0 || label == label_zero(seed_); };
            if (!opening(c, target, target_ok)) return ended_;
            if (pos_ == bytes_.size()) return true;
            const std::uint8_t tag = bytes_[pos_++];
            if (tag != (c == 0 ? 0 : 1)) return false;
            if (c == 0) continue;
            if (!opening(c - 1, prev, [](const Label&) { return true; })) return ended_;
            auto derived = [&](const Label& label) { return derive_label(seed_, c, prev, label) == target; };
            if (!opening(antecedent_index(prev, c), antecedent, derived)) return ended_;
        }
        return false;  // every opening is there: bytes after them, or a whole proof
    }

private:
    // One label opening expected at `index`: false when the bytes end inside it (`ended_` then
    // says whether what is there is right) or when it is wrong (`ended_` false).
    template <class LabelCheck>
    bool opening(std::uint64_t index, Label& label, LabelCheck label_ok) {
        namespace layout = label_opening_layout;
        const std::size_t size = layout::size(depth_);
        const std::size_t have = std::min(size, bytes_.size() - pos_);
        const auto expected_index = le64(index);
        const ByteView field = bytes_.subspan(pos_, have);
        const std::size_t index_bytes = std::min(have, layout::INDEX.size);
        ended_ = std::equal(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(index_bytes),
                            expected_index.begin());
        if (!ended_) return false;
        if (have >= layout::LABEL.end()) {
            std::copy_n(field.data() + layout::LABEL.offset, label.size(), label.begin());
            ended_ = label_ok(label);
            if (!ended_) return false;
        }
        if (have < size) return false;  // ended_ stays true: a start of the right opening
        std::vector<Hash32> path(depth_);
        for (unsigned k = 0; k < depth_; ++k)
            std::copy_n(field.data() + layout::PATH + k * layout::PATH_ENTRY, layout::PATH_ENTRY, path[k].begin());
        pos_ += size;
        if (!verify_path(root_, n_, index, leaf_hash(index, label), path)) {
            ended_ = false;
            return false;
        }
        return true;
    }

    ByteView bytes_;
    std::uint64_t n_ = 0;
    std::uint16_t challenges_ = 0;
    KeyBytes pk_{};
    Hash32 root_{};
    Hash32 seed_{};
    unsigned depth_ = 0;
    std::size_t pos_ = 0;
    bool ended_ = false;
};

}  // namespace

bool is_proof_prefix(ByteView bytes) { return PrefixWalk(bytes).run(); }

bool proof_may_replace(ByteView bytes, bool prefix_too) {
    return Proof::from_bytes(bytes).has_value() || (prefix_too && is_proof_prefix(bytes));
}

std::expected<bool, std::error_code> proof_file_may_go(platform::FileReader& reader, bool prefix_too) {
    auto bytes = read_proof(reader);
    if (!bytes) return std::unexpected(bytes.error());
    return proof_may_replace(*bytes, prefix_too);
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

namespace {

Error not_replaceable(const std::filesystem::path& path, std::string_view what) {
    return Error(fmt::format("{} is not {}; refusing to overwrite it", platform::display_path(path), what));
}

Error unreadable(const std::filesystem::path& path, const std::error_code& ec) {
    return Error(ec.message()).context(fmt::format("{} cannot be read; refusing to overwrite it", platform::display_path(path)));
}

Error being_written(const std::filesystem::path& path) {
    return Error(fmt::format("{} is being written by another program; refusing to overwrite it",
                             platform::display_path(path)));
}

// The regular file at `path` opened to be looked at, or in `found` what is there instead.
struct Looked {
    std::optional<platform::FileReader> file;
    Target found = Target::replaceable;
    bool folder = false;
};
std::expected<Looked, Error> look_at(const std::filesystem::path& path, detail::RegularOpener open) {
    // What an open descriptor leads to (standard output) is written where it is, whatever it is.
    if (platform::names_open_descriptor(path) && platform::path_exists(path))
        return Looked{std::nullopt, Target::not_a_file, false};
    // A file that another run creates right after a failed open is there by the time its absence
    // is asked about: it is opened again rather than taken for one that cannot be read.
    constexpr int LOOKS = 3;
    for (int look = 1;; ++look) {
        auto reader = open(path);
        if (reader) {
            if (reader->being_written()) return std::unexpected(being_written(path));
            return Looked{std::move(*reader)};
        }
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

std::string left_aside_note(const std::filesystem::path& aside, const std::filesystem::path& target) {
    return fmt::format("note: {} holds a file that an interrupted write took out of {}; it is kept there\n",
                       platform::display_path(aside), platform::display_path(target));
}

namespace {

// The notes for files that stay aside, each told once.
void tell_left_aside(const std::vector<std::filesystem::path>& left, const std::filesystem::path& target,
                     const WriteContext& context) {
    for (const auto& path : left) {
        if (context.told && !context.told->insert(path).second) continue;
        platform::write_stderr(left_aside_note(path, target));
    }
}

// The Judge of a write by `rule` at `path`, where `judged` is what was found before the work;
// `read_error` receives the failure to read a file it is asked about.
platform::Judge judge_of(const TargetRule& rule, const Judged& judged, const WriteContext& context,
                         std::optional<std::error_code>& read_error) {
    return [&rule, &judged, &context, &read_error](platform::FileReader& reader) {
        const auto state = reader.state();
        if (!state) return false;
        if (context.owner_elsewhere && context.owner_elsewhere(state->id)) return false;
        // "Empty" or "cut off" holds only for the very file judged before, or what a write of
        // this program left aside.
        const bool judged_before = state->left_aside || (judged.state && *judged.state == *state);
        auto may_go = rule.may_go(reader, judged_before);
        if (!may_go) {
            read_error = may_go.error();
            return false;
        }
        return *may_go;
    };
}

platform::WriteOptions options_of(const platform::Judge& judge, const WriteContext& context,
                                  std::vector<std::filesystem::path>& left) {
    platform::WriteOptions options;
    options.may_replace = judge;
    options.files_only = context.files_only;
    options.side_names = context.side_names;
    options.left_aside = &left;
    options.before_move = context.before_move;
    return options;
}

// What is aside beside `path` dealt with before it is looked at.
void settle(const std::filesystem::path& path, const TargetRule& rule, const WriteContext& context) {
    const Judged nothing_judged;
    std::optional<std::error_code> read_error;
    std::vector<std::filesystem::path> left;
    const platform::Judge judge = judge_of(rule, nothing_judged, context, read_error);
    platform::settle_leftovers(path, options_of(judge, context, left));
    tell_left_aside(left, path, context);
}

}  // namespace

std::expected<Judged, Error> detail::check_proof_target(const std::filesystem::path& path, RegularOpener open,
                                                        const WriteContext& context) {
    settle(path, PROOF_TARGET, context);
    auto looked = look_at(path, open);
    if (!looked) return std::unexpected(std::move(looked.error()));
    if (!looked->file) {
        // A disk is no proof file, whatever its first bytes.
        if (auto fit = platform::check_writable(path); !fit && fit.error() == platform::block_device())
            return std::unexpected(not_replaceable(path, "a proof file"));
        return Judged{looked->found, std::nullopt, std::nullopt};
    }
    auto bytes = read_proof(*looked->file);
    if (!bytes) return std::unexpected(unreadable(path, bytes.error()));
    if (!proof_may_replace(*bytes)) return std::unexpected(not_replaceable(path, "a proof file"));
    return Judged{Target::replaceable, looked->file->state(), std::move(*bytes)};
}

std::expected<Judged, Error> detail::check_combined_target(const std::filesystem::path& path, RegularOpener open,
                                                           const WriteContext& context) {
    settle(path, COMBINED_TARGET, context);
    auto looked = look_at(path, open);
    if (!looked) return std::unexpected(std::move(looked.error()));
    if (!looked->file) {
        // The proofs are to be read back and pasted: a device or a pipe would swallow them.
        if (looked->found == Target::not_a_file && !looked->folder)
            return std::unexpected(Error(fmt::format("{} is not a regular file; refusing to write the proofs to it",
                                                     platform::display_path(path))));
        return Judged{looked->found, std::nullopt, std::nullopt};
    }
    auto may_go = combined_file_may_go(*looked->file);
    if (!may_go) return std::unexpected(unreadable(path, may_go.error()));
    if (!*may_go) return std::unexpected(not_replaceable(path, "a file of base64 proofs"));
    return Judged{Target::replaceable, looked->file->state(), std::nullopt};
}

std::expected<Judged, Error> check_proof_target(const std::filesystem::path& path, const WriteContext& context) {
    return detail::check_proof_target(path, platform::FileReader::open_regular, context);
}

std::expected<Judged, Error> check_combined_target(const std::filesystem::path& path, const WriteContext& context) {
    return detail::check_combined_target(path, platform::FileReader::open_regular, context);
}

const TargetRule PROOF_TARGET{check_proof_target, proof_file_may_go, "a proof file"};
const TargetRule COMBINED_TARGET{check_combined_target, combined_file_may_go, "a file of base64 proofs"};

std::expected<void, Error> write_checked(const std::filesystem::path& path, ByteView bytes, const TargetRule& rule,
                                         const Judged& judged, const WriteContext& context) {
    std::optional<std::error_code> read_error;
    std::vector<std::filesystem::path> left;
    const Judged nothing_judged;
    // Where nothing was, whatever appears meanwhile is judged as new.
    const Judged& before = judged.target == Target::nothing ? nothing_judged : judged;
    const platform::Judge judge = judge_of(rule, before, context, read_error);
    std::error_code unopened;
    platform::WriteOptions options = options_of(judge, context, left);
    options.unreadable = &unopened;
    auto refusal = [&](const std::error_code& ec) -> Error {
        tell_left_aside(left, path, context);
        if (ec == platform::being_written_elsewhere()) return being_written(path);
        if (ec == platform::not_regular_file())
            return Error(fmt::format("{} is not a regular file; refusing to write to it", platform::display_path(path)));
        if (ec != platform::refused_replacement()) return file_error("writing", path, ec);
        if (read_error) return unreadable(path, *read_error);
        if (unopened) return unreadable(path, unopened);
        return not_replaceable(path, rule.what);
    };
    if (judged.target == Target::nothing) {
        auto created = platform::create_new_public_file(path, bytes, options);
        if (created) {
            tell_left_aside(left, path, context);
            return {};
        }
        if (created.error() != std::errc::file_exists) return std::unexpected(refusal(created.error()));
        // Something appeared meanwhile (or a link leads nowhere yet): it is judged as new.
    }
    if (context.owner_elsewhere)
        if (const auto id = platform::file_id(path))
            if (const auto owner = context.owner_elsewhere(*id)) {
                tell_left_aside(left, path, context);
                return std::unexpected(Error(fmt::format("{} is the same file as {}; each proof needs a file of its own",
                                                         platform::display_path(path), platform::display_path(*owner))));
            }
    auto written = platform::replace_file(path, bytes, options);
    if (!written) return std::unexpected(refusal(written.error()));
    tell_left_aside(left, path, context);
    return {};
}

}  // namespace vesk::miner
