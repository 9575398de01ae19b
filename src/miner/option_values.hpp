// Conversions of the text-valued options: memory size to label count, threshold hex to bytes,
// and the decimal integer reading shared with the command line; the challenge count's limit.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "effort/verify.hpp"
#include "miner/report.hpp"

namespace vesk::miner {

// Decimal integers as the command line reads them: an optional single sign ('+' only for the
// unsigned form), then one or more ASCII digits and nothing else. Errors read
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type" or "number too small to fit in target type".
std::expected<std::uint64_t, std::string> parse_u64(std::string_view text);
std::expected<std::int64_t, std::string> parse_i64(std::string_view text);

// Removes leading and trailing Unicode White_Space characters from UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// "256MiB", " 1 GiB ", "+5KiB" -> the largest power of two of 32-byte labels that fits in the
// size, at least 4. Units are KiB, MiB and GiB, matched exactly.
std::expected<std::uint64_t, Error> parse_memory(std::string_view text);

// The label memory of `n_labels` labels in whole MiB, rounded down.
std::uint64_t size_in_mib(std::uint64_t n_labels);

// 64 hexadecimal characters (either case) -> 32 bytes, the first byte most significant.
std::expected<Threshold, Error> parse_threshold(std::string_view text);

// Refuses a challenge count that no verifier would read back: the proof would be mined and
// written, and then refused everywhere.
std::expected<void, Error> check_challenge_limit(std::uint16_t challenges);

}  // namespace vesk::miner
