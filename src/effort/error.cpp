/*
 * Renders an error as a readable sentence or as its variant name with content. Both methods switch
 * on the kind and leave a Vrf error to the VrfError inside.
 */
#include "effort/error.hpp"

namespace vesk {

std::string EffortError::message() const {
    switch (kind_) {
        case Kind::BadParams: return "invalid parameters: " + std::string(text_);
        case Kind::Malformed: return "malformed proof: " + std::string(text_);
        case Kind::Invalid: return "verification failed: " + std::string(text_);
        case Kind::Vrf: break;
    }
    return vrf_.message();
}

std::string EffortError::debug() const {
    auto quoted = [this](std::string_view name) {
        // The text is put between the quotes as it is, with no escaping.
        return std::string(name) + "(\"" + std::string(text_) + "\")";
    };
    switch (kind_) {
        case Kind::BadParams: return quoted("BadParams");
        case Kind::Malformed: return quoted("Malformed");
        case Kind::Invalid: return quoted("Invalid");
        case Kind::Vrf: break;
    }
    return "Vrf(" + vrf_.debug() + ")";
}

}  // namespace vesk
