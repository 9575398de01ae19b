// Reading a proof file no further than a proof with its header's parameters can reach.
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

}  // namespace vesk::miner
