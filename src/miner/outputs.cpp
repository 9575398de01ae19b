#include "miner/outputs.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "miner/proof_file.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"

namespace vesk::miner {

using detail::Looked;
using detail::not_replaceable;
using detail::unreadable;

Error detail::not_replaceable(const std::filesystem::path& path, std::string_view what) {
    return Error(fmt::format("{} is not {}; refusing to overwrite it", platform::display_path(path), what));
}

Error detail::unreadable(const std::filesystem::path& path, const std::error_code& ec) {
    return Error(ec.message()).context(fmt::format("{} cannot be read; refusing to overwrite it", platform::display_path(path)));
}

namespace {

Error being_written(const std::filesystem::path& path) {
    return Error(fmt::format("{} is being written by another program; refusing to overwrite it",
                             platform::display_path(path)));
}

// The regular file at `path` opened to be looked at, or in `found` what is there instead.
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

std::string left_aside_note(const std::filesystem::path& aside, const std::filesystem::path& target) {
    return fmt::format("note: {} holds a file that an interrupted write took out of {}; it is kept there\n",
                       platform::display_path(aside), platform::display_path(target));
}

std::expected<Looked, Error> detail::look_at_target(const std::filesystem::path& path, const TargetRule& rule,
                                                    RegularOpener open, const WriteContext& context) {
    settle(path, rule, context);
    return look_at(path, open);
}

std::expected<Judged, Error> detail::check_proof_target(const std::filesystem::path& path, RegularOpener open,
                                                        const WriteContext& context) {
    auto looked = look_at_target(path, PROOF_TARGET, open, context);
    if (!looked) return std::unexpected(std::move(looked.error()));
    if (!looked->file) {
        // A disk is no proof file, whatever its first bytes.
        if (auto fit = platform::check_writable(path); !fit && fit.error() == platform::block_device())
            return std::unexpected(not_replaceable(path, PROOF_TARGET.what));
        return Judged{looked->found, std::nullopt, std::nullopt};
    }
    auto bytes = read_proof(*looked->file);
    if (!bytes) return std::unexpected(unreadable(path, bytes.error()));
    if (!proof_may_replace(*bytes)) return std::unexpected(not_replaceable(path, PROOF_TARGET.what));
    return Judged{Target::replaceable, looked->file->state(), std::move(*bytes)};
}

std::expected<Judged, Error> check_proof_target(const std::filesystem::path& path, const WriteContext& context) {
    return detail::check_proof_target(path, platform::FileReader::open_regular, context);
}

const TargetRule PROOF_TARGET{check_proof_target, proof_file_may_go, "a proof file"};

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

std::expected<void, Error> refuse_protected(const NamedOutput& out, std::span<const ProtectedInput> inputs) {
    for (const ProtectedInput& input : inputs) {
        if (!platform::same_file(out.path, input.path)) continue;
        const std::string shown = platform::display_path(out.path);
        return std::unexpected(Error(fmt::format("{}{}{} is {}; refusing to overwrite it", out.option,
                                                 out.option.empty() ? "" : " ", shown, input.what)));
    }
    return {};
}

}  // namespace vesk::miner
