#include "platform/command_line.hpp"

#include <cstdint>

namespace vesk::platform {

namespace {

struct Sequence {
    std::size_t length;  // bytes taken: the whole character, or the ill-formed part
    bool well_formed;
};

// The UTF-8 sequence at the start of `bytes` (not empty). An ill-formed one is cut at the first
// byte that cannot continue it, so each maximal ill-formed part counts once.
Sequence next_sequence(std::string_view bytes) {
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    if (lead < 0x80) return {1, true};
    std::size_t continuation = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte; later ones are 80..BF
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k <= continuation; ++k) {
        if (k == bytes.size()) return {k, false};
        const auto b = static_cast<std::uint8_t>(bytes[k]);
        if (b < low || b > high) return {k, false};
        low = 0x80, high = 0xBF;
    }
    return {continuation + 1, true};
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Sequence s = next_sequence(bytes);
        if (!s.well_formed) return false;
        bytes.remove_prefix(s.length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Sequence s = next_sequence(bytes);
        if (s.well_formed) text.append(bytes.substr(0, s.length));
        else text.append("\uFFFD");
        bytes.remove_prefix(s.length);
    }
    return text;
}

}  // namespace vesk::platform
