// Reading a proof file no further than a proof with its header's parameters can reach, and
// telling what a proof may be written over.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "crypto/bytes.hpp"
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

}  // namespace vesk::miner
