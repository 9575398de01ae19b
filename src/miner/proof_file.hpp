// Reading a proof file no further than a proof with its header's parameters can reach, and
// writing proofs and the combined file only over what they may replace.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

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

// True when a proof may be written over a file holding `bytes`: a proof, an empty file or a
// proof cut short. Anything else may be what someone cannot afford to lose (a secret key, in
// whatever encoding an editor saved it).
bool proof_may_replace(ByteView bytes);

// True when `reader` holds, from where it is, what proof_may_replace allows; false too when it
// cannot be read.
bool proof_file_may_go(platform::FileReader& reader);

// Whether the combined file may be written over what `reader` holds: nothing, or pieces between
// blank lines (a line break is LF or CR LF) that each decode as standard padded base64 into what
// proof_may_replace allows; the last piece may stop inside a group of four, as a cut-off write
// does. Read a piece at a time, never more than the largest proof's text at once; an error when
// the reading fails.
std::expected<bool, std::error_code> combined_file_may_go(platform::FileReader& reader);

// What is at a path that a proof or the combined file is about to be written to.
enum class Target {
    nothing,      // the write replaces nothing
    replaceable,  // a file that the new content may replace
    not_a_file,   // a character device, a pipe or a folder: left to the writer, which writes a
                  // device or a pipe where it is and reports a folder
};

// Where a proof is to be written: a file passes only when proof_may_replace its bytes. Any other
// file, and a block device, is refused with "{path} is not a proof file; refusing to overwrite
// it", and one that cannot be read with "{path} cannot be read; refusing to overwrite it" over the
// system's error.
std::expected<Target, Error> check_proof_target(const std::filesystem::path& path);

// Where the combined file is to be written: a regular file that combined_file_may_go, or nothing
// (a folder is left to the writer to report). Otherwise "{path} is not a file of base64 proofs;
// refusing to overwrite it", "{path} is not a regular file; refusing to write the proofs to it"
// (a device or a pipe, which could not be read back), or the refusal above for a file that
// cannot be read.
std::expected<Target, Error> check_combined_target(const std::filesystem::path& path);

namespace detail {
// The checks above with the file opened through `open` in place of FileReader::open_regular.
using RegularOpener = std::expected<platform::FileReader, std::error_code> (*)(const std::filesystem::path&);
std::expected<Target, Error> check_proof_target(const std::filesystem::path& path, RegularOpener open);
std::expected<Target, Error> check_combined_target(const std::filesystem::path& path, RegularOpener open);
}  // namespace detail

using TargetCheck = std::expected<Target, Error> (*)(const std::filesystem::path&);

// What a write may replace: looked at before the write, for the messages above, and asked again
// of the very file that the new content takes the place of.
struct TargetRule {
    TargetCheck check;
    bool (*may_go)(platform::FileReader&);
    std::string_view what;  // what the refusal says the file is not: "a proof file"
};
extern const TargetRule PROOF_TARGET;
extern const TargetRule COMBINED_TARGET;

// Writes `bytes` at `path` once the rule's check allows what is there. Where nothing is there,
// the file is created without replacing anything; otherwise the file found at the moment of the
// replacement is judged by `may_go`, and kept when refused: "{path} is not {what}; refusing to
// overwrite it". So a file that appears or changes meanwhile (made by another program while this
// one worked) is judged rather than written over. Write failures come under "writing {path}".
std::expected<void, Error> write_checked(const std::filesystem::path& path, ByteView bytes, const TargetRule& rule);

namespace detail {
// write_checked with `before_move` run right before the new file takes the path (tests).
std::expected<void, Error> write_checked(const std::filesystem::path& path, ByteView bytes, const TargetRule& rule,
                                         const std::function<void()>& before_move);
}  // namespace detail

}  // namespace vesk::miner
