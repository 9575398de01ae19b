// Reading a proof file no further than a proof with its header's parameters can reach, and
// writing proofs and the combined file only over what they may replace.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "crypto/bytes.hpp"
#include "miner/report.hpp"
#include "platform/files.hpp"

namespace vesk::miner {

// The bytes of a proof read from `reader` in two steps: the fields that fix the proof's size
// first, then at most one byte more than the largest proof with those fields. Input that cannot
// be a proof is returned as soon as that shows, so decoding it gives the decoder's own message
// ("truncated", "n_labels", "challenges", "trailing bytes") without the rest ever being read.
std::expected<Bytes, std::error_code> read_proof(platform::FileReader& reader);

// read_proof of the file at `path`, or of a pipe or device there.
std::expected<Bytes, std::error_code> read_proof_file(const std::filesystem::path& path);

// True when `bytes` are the start of a valid proof's encoding cut short (empty included), as a
// write of this program that stopped early leaves it: the version is this program's, and every
// field that is complete is what a valid proof holds there. The counts and the tag are the
// decoder's; the public key and the VRF proof must be encodings of their kind, the VRF proof must
// hold for the header's key, epoch and root, and each complete label opening must be at the
// index the proof asks for and open under the root. Bytes the decoder takes whole are no start.
bool is_proof_prefix(ByteView bytes);

// True when a proof may be written over a file holding `bytes`: a proof, or, when `prefix_too`,
// the start of one (is_proof_prefix). Anything else may be what someone cannot afford to lose (a
// secret key, in whatever encoding an editor saved it).
bool proof_may_replace(ByteView bytes, bool prefix_too = true);

// Whether `reader` holds, from where it is, what proof_may_replace allows; an error when it
// cannot be read.
std::expected<bool, std::error_code> proof_file_may_go(platform::FileReader& reader, bool prefix_too = true);

// Whether the combined file may be written over what `reader` holds: what a write of it leaves,
// whole or cut off. That is pieces each on a single line, one blank line between two (a line
// break is LF or CR LF), each the standard padded base64 of a proof; only the last may stop
// early (inside a group of four too), and the file may end inside the break after it. Cut-off
// forms (an empty file included) are allowed only when `prefix_too`. Read a piece at a time,
// never more than the largest proof's text at once; an error when the reading fails.
std::expected<bool, std::error_code> combined_file_may_go(platform::FileReader& reader, bool prefix_too = true);

// What is at a path that a proof or the combined file is about to be written to.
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

// Where the combined file is to be written: a regular file that combined_file_may_go, or nothing
// (a folder is left to the writer to report). Otherwise "{path} is not a file of base64 proofs;
// refusing to overwrite it", "{path} is not a regular file; refusing to write the proofs to it"
// (a device or a pipe, which could not be read back), or the refusals above for a file that
// cannot be read or is being written.
std::expected<Judged, Error> check_combined_target(const std::filesystem::path& path,
                                                   const WriteContext& context = {});

namespace detail {
// The checks above with the file opened through `open` in place of FileReader::open_regular.
using RegularOpener = std::expected<platform::FileReader, std::error_code> (*)(const std::filesystem::path&);
std::expected<Judged, Error> check_proof_target(const std::filesystem::path& path, RegularOpener open,
                                                const WriteContext& context = {});
std::expected<Judged, Error> check_combined_target(const std::filesystem::path& path, RegularOpener open,
                                                   const WriteContext& context = {});
}  // namespace detail

using TargetCheck = std::expected<Judged, Error> (*)(const std::filesystem::path&, const WriteContext&);

// What a write may replace: looked at before the write, for the messages above, and asked again
// of the very file that the new content takes the place of.
struct TargetRule {
    TargetCheck check;
    std::expected<bool, std::error_code> (*may_go)(platform::FileReader&, bool prefix_too);
    std::string_view what;  // what the refusal says the file is not: "a proof file"
};
extern const TargetRule PROOF_TARGET;
extern const TargetRule COMBINED_TARGET;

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

}  // namespace vesk::miner
