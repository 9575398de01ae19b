#include "miner/proof_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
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
            return Looked{std::nullopt, Target::not_a_file};
        // Whatever the system's error for it, what is not there cannot be lost; anything else that
        // cannot be opened (a file without read access, a link that leads nowhere) might be.
        if (!platform::path_exists(path)) return Looked{std::nullopt, Target::nothing};
        if (look == LOOKS) return std::unexpected(unreadable(path, ec));
    }
}

bool is_base64_text(ByteView bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=' || c == '\n' || c == '\r';
    });
}

}  // namespace

std::expected<Target, Error> detail::check_proof_target(const std::filesystem::path& path, RegularOpener open) {
    auto looked = look_at(path, open);
    if (!looked) return std::unexpected(std::move(looked.error()));
    if (!looked->file) return looked->found;
    auto bytes = read_proof(*looked->file);
    if (!bytes) return std::unexpected(unreadable(path, bytes.error()));
    if (!proof_may_replace(*bytes)) return std::unexpected(not_replaceable(path, "a proof file"));
    return Target::replaceable;
}

std::expected<Target, Error> detail::check_combined_target(const std::filesystem::path& path, RegularOpener open) {
    auto looked = look_at(path, open);
    if (!looked) return std::unexpected(std::move(looked.error()));
    if (!looked->file) return looked->found;
    // Looked at a piece at a time: the file may hold many proofs.
    constexpr std::size_t PIECE = 1 << 20;
    Bytes piece;
    do {
        piece.clear();
        if (auto read = looked->file->read_up_to(piece, PIECE); !read)
            return std::unexpected(unreadable(path, read.error()));
        if (!is_base64_text(piece)) return std::unexpected(not_replaceable(path, "a file of base64 proofs"));
    } while (piece.size() == PIECE);
    return Target::replaceable;
}

std::expected<Target, Error> check_proof_target(const std::filesystem::path& path) {
    return detail::check_proof_target(path, platform::FileReader::open_regular);
}

std::expected<Target, Error> check_combined_target(const std::filesystem::path& path) {
    return detail::check_combined_target(path, platform::FileReader::open_regular);
}

std::expected<void, Error> write_checked(const std::filesystem::path& path, ByteView bytes, TargetCheck check) {
    auto target = check(path);
    if (!target) return std::unexpected(std::move(target.error()));
    if (*target == Target::nothing) {
        auto created = platform::create_new_public_file(path, bytes);
        if (created) return {};
        if (created.error() != std::errc::file_exists) return std::unexpected(file_error("writing", path, created.error()));
        // Something appeared meanwhile (or a link leads nowhere yet): it is judged like the rest.
        target = check(path);
        if (!target) return std::unexpected(std::move(target.error()));
    }
    if (auto written = platform::replace_file(path, bytes); !written)
        return std::unexpected(file_error("writing", path, written.error()));
    return {};
}

}  // namespace vesk::miner
