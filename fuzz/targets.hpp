// The fuzz targets. Each takes arbitrary bytes, returns for every input, and checks properties
// of what it parses through `expect`. Each builds as a libFuzzer program (libfuzzer.cpp) and into
// the replay test, which runs every file of its corpus folder.
#pragma once

#include <cstdint>
#include <span>

namespace vesk::fuzz {

using Input = std::span<const std::uint8_t>;

// Proof bytes: decoding; what decodes encodes back to the same bytes and goes through verify; the
// header's key and VRF proof, where they decode, are the one encoding of their element and scalar.
void proof(Input input);
// Identity file content: parsing and rebuilding the key; a key that loads is written and loads
// again to the same key.
void identity(Input input);
// Memory size and threshold texts (and the decimal reader beneath them).
void option_values(Input input);
// Program arguments (the pieces between zero bytes): a usage error, help or version, or a command
// that, written out again with every value glued to its option, parses to the same command.
void cli(Input input);

// Reports a failed property: the libFuzzer build stops the process, the replay test fails the
// corpus file at hand.
void expect(bool holds, const char* what);

}  // namespace vesk::fuzz
