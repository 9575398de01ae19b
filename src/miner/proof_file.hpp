// Reading a proof file no further than a proof with its header's parameters can reach, and
// writing proofs and the combined file only over what they may replace.
#pragma once

#include <expected>
#include <filesystem>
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

// What is at a path that a proof or the combined file is about to be written to.
enum class Target {
    nothing,      // the write replaces nothing
    replaceable,  // a file that the new content may replace
    not_a_file,   // a device, a pipe or a folder: left to the writer, which writes a device or a
                  // pipe where it is and reports a folder
};

// Where a proof is to be written: a file passes only when proof_may_replace its bytes. Any other
// file is refused with "{path} is not a proof file; refusing to overwrite it", and one that
// cannot be read with "{path} cannot be read; refusing to overwrite it" over the system's error.
std::expected<Target, Error> check_proof_target(const std::filesystem::path& path);

// Where the combined file is to be written: a file passes only when it is empty or holds nothing
// but base64 text and line breaks; otherwise "{path} is not a file of base64 proofs; refusing to
// overwrite it", or the refusal above for a file that cannot be read.
std::expected<Target, Error> check_combined_target(const std::filesystem::path& path);

namespace detail {
// The checks above with the file opened through `open` in place of FileReader::open_regular.
using RegularOpener = std::expected<platform::FileReader, std::error_code> (*)(const std::filesystem::path&);
std::expected<Target, Error> check_proof_target(const std::filesystem::path& path, RegularOpener open);
std::expected<Target, Error> check_combined_target(const std::filesystem::path& path, RegularOpener open);
}  // namespace detail

using TargetCheck = std::expected<Target, Error> (*)(const std::filesystem::path&);

// Writes `bytes` at `path` once `check` allows what is there at that moment. Where nothing is
// there, the file is created without replacing anything, so a file that appears meanwhile (made
// by another program while this one worked) is checked in turn rather than written over. Write
// failures come under "writing {path}".
std::expected<void, Error> write_checked(const std::filesystem::path& path, ByteView bytes, TargetCheck check);

}  // namespace vesk::miner
