// The engine's single error type: bad parameters, malformed proof bytes, failed checks, VRF errors.
#pragma once

#include <string>
#include <string_view>

#include "crypto/keys.hpp"

namespace vesk {

// Every text the engine ever puts into an EffortError.
namespace effort_text {
// BadParams
inline constexpr std::string_view N_LABELS_RULE = "n_labels must be a power of two >= 4";
inline constexpr std::string_view CHALLENGES_RULE = "challenges must be >= 1";
// Malformed (decoding of proof bytes)
inline constexpr std::string_view TRUNCATED = "truncated";
inline constexpr std::string_view POSITION_OVERFLOW = "overflow";
inline constexpr std::string_view TRAILING_BYTES = "trailing bytes";
inline constexpr std::string_view ANTECEDENT_TAG = "antecedent tag";
inline constexpr std::string_view N_LABELS_FIELD = "n_labels";
inline constexpr std::string_view CHALLENGES_FIELD = "challenges";
// Invalid (verification)
inline constexpr std::string_view UNSUPPORTED_VERSION = "unsupported proof version";
inline constexpr std::string_view OPENING_COUNT = "opening count mismatch";
inline constexpr std::string_view CHALLENGE_INDEX = "challenge index mismatch";
inline constexpr std::string_view MERKLE_PATH = "merkle path failed";
inline constexpr std::string_view ANTECEDENT_STRUCTURE = "antecedent structure mismatch";
inline constexpr std::string_view PREV_INDEX = "prev index mismatch";
inline constexpr std::string_view ANTECEDENT_INDEX = "antecedent index mismatch";
inline constexpr std::string_view LABEL_DERIVATION = "label derivation mismatch";
inline constexpr std::string_view LABEL_ZERO = "label 0 mismatch";
}  // namespace effort_text

class EffortError {
public:
    enum class Kind { BadParams, Malformed, Invalid, Vrf };

    static EffortError bad_params(std::string_view text) { return {Kind::BadParams, text, {}}; }
    static EffortError malformed(std::string_view text) { return {Kind::Malformed, text, {}}; }
    static EffortError invalid(std::string_view text) { return {Kind::Invalid, text, {}}; }
    static EffortError vrf(VrfError error) { return {Kind::Vrf, {}, error}; }

    Kind kind() const { return kind_; }
    // The carried fixed text (empty for Vrf).
    std::string_view text() const { return text_; }
    // The carried VRF error (meaningful for Vrf only).
    const VrfError& vrf_error() const { return vrf_; }

    // "invalid parameters: {}", "malformed proof: {}", "verification failed: {}", or the VRF
    // error's own text with no prefix.
    std::string message() const;
    // The variant name with its content, e.g. Invalid("merkle path failed").
    std::string debug() const;

    bool operator==(const EffortError&) const = default;

private:
    EffortError(Kind kind, std::string_view text, VrfError vrf) : kind_(kind), text_(text), vrf_(vrf) {}
    Kind kind_;
    std::string_view text_;
    VrfError vrf_;
};

}  // namespace vesk
