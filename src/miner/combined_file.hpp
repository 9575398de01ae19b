// The combined file, proofs.b64: its text (the proofs' base64, a blank line between two) and the
// rule of what it may be written over.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "crypto/bytes.hpp"
#include "miner/outputs.hpp"
#include "platform/files.hpp"

namespace vesk::miner {

// A proof's text in the combined file: standard base64 with padding, no line breaks.
std::string proof_text(ByteView proof);

// The combined file's text: `pieces` in order, a blank line between two. Each piece is released
// once it is copied, as the texts of many proofs are most of the memory.
std::string combined_text(std::span<std::string> pieces);

// Whether the combined file may be written over what `reader` holds: what a write of it leaves,
// whole or cut off. That is pieces each on a single line, one blank line between two (a line
// break is LF or CR LF), each the standard padded base64 of a proof; only the last may stop
// early (inside a group of four too), and the file may end inside the break after it. Cut-off
// forms (an empty file included) are allowed only when `prefix_too`. Read a piece at a time,
// never more than the largest proof's text at once; an error when the reading fails.
std::expected<bool, std::error_code> combined_file_may_go(platform::FileReader& reader, bool prefix_too = true);

// Where the combined file is to be written: a regular file that combined_file_may_go, or nothing
// (a folder is left to the writer to report). Otherwise "{path} is not a file of base64 proofs;
// refusing to overwrite it", "{path} is not a regular file; refusing to write the proofs to it"
// (a device or a pipe, which could not be read back), or the refusals above for a file that
// cannot be read or is being written.
std::expected<Judged, Error> check_combined_target(const std::filesystem::path& path,
                                                   const WriteContext& context = {});

namespace detail {
// The check above with the file opened through `open` in place of FileReader::open_regular.
std::expected<Judged, Error> check_combined_target(const std::filesystem::path& path, RegularOpener open,
                                                   const WriteContext& context = {});
}  // namespace detail

extern const TargetRule COMBINED_TARGET;

}  // namespace vesk::miner
