// The error of the VRF: what did not decode (a key or a proof), or a proof that does not verify.
// Key decoding reports through it too.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

struct VrfError {
    enum class Kind { Malformed, InvalidProof };
    Kind kind;
    std::string_view what;  // Malformed: "public key", "secret key" or "proof"

    static VrfError malformed(std::string_view what) { return {Kind::Malformed, what}; }
    static VrfError invalid_proof() { return {Kind::InvalidProof, {}}; }
    // "malformed {what}" / "VRF proof verification failed"
    std::string message() const;
    // "Malformed(\"{what}\")" / "InvalidProof"
    std::string debug() const;
    bool operator==(const VrfError&) const = default;
};

}  // namespace vesk
