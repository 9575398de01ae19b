// The identity file's JSON reader, made to name every fault in the words and at the place this
// program has always named it: its messages are the program's interface, word for word.
#pragma once

#include <expected>
#include <string_view>

#include "miner/identity.hpp"
#include "miner/report.hpp"

namespace vesk::miner {

// Reads an identity record from JSON text: an object with "sk" and "pk" (in any order, other
// keys skipped) or an array of the two strings, in UTF-8 with or without a byte order mark.
// Messages end with " at line L column C".
std::expected<Identity, Error> parse_identity(std::string_view json);

}  // namespace vesk::miner
