// What the run's outputs may be written over: the rule of each kind of output, the look before
// the work, the write that judges again the very file it replaces, and the inputs that no
// output may ever be written over.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "crypto/bytes.hpp"
#include "miner/report.hpp"
#include "platform/files.hpp"

namespace vesk::miner {

// What is at a path that an output is about to be written to.
enum class Target {
    nothing,      // the write replaces nothing
    replaceable,  // a file that the new content may replace
    not_a_file,   // a character device, a pipe, an open descriptor or a folder: left to the
                  // writer, which writes a device or a pipe where it is and reports a folder
};

// What a check found at a path before the work that will write there.
struct Judged {
    Target target = Target::nothing;
    // The file looked at, as it was then: a file cut short (or empty) may be replaced at the write
    // only when it is still this very file, untouched.
    std::optional<platform::FileState> state;
    // What it held (read as far as read_proof reads), for a proof file that was looked at.
    std::optional<Bytes> bytes;
};

// How the writes of one run go, beyond their content.
struct WriteContext {
    // The output folder's side names, listed once for many writes.
    const platform::SideNames* side_names = nullptr;
    // Only a regular file or nothing may be at the path: a pipe, a device or a link to one is
    // refused unopened (a batch's proof files, whose folder holds files only).
    bool files_only = false;
    // True for a file that is another output's of the same run (and so never this one's to
    // replace), with that output's path.
    std::function<std::optional<std::filesystem::path>(const platform::FileId&)> owner_elsewhere;
    // The files already named as left aside, so that each is told once.
    std::set<std::filesystem::path>* told = nullptr;
    // Run right before each attempt to put the new file in place (tests).
    std::function<void()> before_move;
};

// Where a proof is to be written: first what earlier writes left aside there is dealt with, then
// a file passes only when proof_may_replace its bytes. Any other file, and a block device, is
// refused with "{path} is not a proof file; refusing to overwrite it", one that cannot be read
// with "{path} cannot be read; refusing to overwrite it" over the system's error, and one that
// another program has open for writing with "{path} is being written by another program;
// refusing to overwrite it".
std::expected<Judged, Error> check_proof_target(const std::filesystem::path& path, const WriteContext& context = {});

namespace detail {
// How a check opens the regular file it looks at (FileReader::open_regular; tests give others).
using RegularOpener = std::expected<platform::FileReader, std::error_code> (*)(const std::filesystem::path&);
}  // namespace detail

using TargetCheck = std::expected<Judged, Error> (*)(const std::filesystem::path&, const WriteContext&);

// What a write may replace: looked at before the write, for the messages above, and asked again
// of the very file that the new content takes the place of.
struct TargetRule {
    TargetCheck check;
    std::expected<bool, std::error_code> (*may_go)(platform::FileReader&, bool prefix_too);
    std::string_view what;  // what the refusal says the file is not: "a proof file"
};
// A proof: see check_proof_target.
extern const TargetRule PROOF_TARGET;

namespace detail {
// The check of PROOF_TARGET with the file opened through `open`.
std::expected<Judged, Error> check_proof_target(const std::filesystem::path& path, RegularOpener open,
                                                const WriteContext& context = {});

// The look that every rule's check begins with: what earlier writes left aside at `path` dealt
// with by `rule`, then the regular file there opened through `open`, or what is there instead.
// A file another program has open for writing, and one that cannot be opened although it is
// there, are refused with the messages above.
struct Looked {
    std::optional<platform::FileReader> file;
    Target found = Target::replaceable;
    bool folder = false;
};
std::expected<Looked, Error> look_at_target(const std::filesystem::path& path, const TargetRule& rule,
                                            RegularOpener open, const WriteContext& context);

// "{path} is not {what}; refusing to overwrite it".
Error not_replaceable(const std::filesystem::path& path, std::string_view what);
// "{path} cannot be read; refusing to overwrite it" over the system's error.
Error unreadable(const std::filesystem::path& path, const std::error_code& ec);
}  // namespace detail

// The note for a file that an earlier write left aside beside `target` and that stays there:
// "note: {aside} holds a file that an interrupted write took out of {target}; it is kept there".
std::string left_aside_note(const std::filesystem::path& aside, const std::filesystem::path& target);

// Writes `bytes` at `path`, where `judged` is what the rule's check found there before the work.
// Where nothing was, the file is created without replacing anything; otherwise the file found at
// the moment of the replacement is judged by `may_go`, and kept when refused with the messages of
// the checks. A file cut short may go only when it is the file judged before, untouched; any
// other (one that appeared or changed meanwhile, made by another program while this one worked)
// may go only when it is a whole proof, or whole proofs' text. Write failures come under
// "writing {path}". A file left aside by an earlier write is named in a note on standard error.
std::expected<void, Error> write_checked(const std::filesystem::path& path, ByteView bytes, const TargetRule& rule,
                                         const Judged& judged, const WriteContext& context = {});

// An input of a run that no output of it may be written over, and what a refusal calls it.
struct ProtectedInput {
    std::filesystem::path path;
    std::string_view what;  // "the identity file"
};
inline constexpr std::string_view IDENTITY_FILE = "the identity file";

// An output as refusals name it: its path, after the option that gave it when one did
// ("--out proof.bin").
struct NamedOutput {
    std::filesystem::path path;
    std::string_view option;
};

// Refuses, before any work, an output that is one of the `inputs` (the same file, by any name):
// "{output} is {what}; refusing to overwrite it".
std::expected<void, Error> refuse_protected(const NamedOutput& out, std::span<const ProtectedInput> inputs);

}  // namespace vesk::miner
