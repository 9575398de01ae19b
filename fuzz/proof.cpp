#include "effort/proof.hpp"
#include "effort/verify.hpp"
#include "targets.hpp"

#include <algorithm>

namespace vesk::fuzz {

void proof(Input input) {
    auto decoded = Proof::from_bytes(input);
    if (!decoded) {
        expect(decoded.error().kind() == EffortError::Kind::Malformed, "decoding fails only as Malformed");
        return;
    }
    const Bytes encoded = decoded->to_bytes();
    expect(std::ranges::equal(encoded, input), "what decodes encodes back to the same bytes");
    expect(decoded->openings.size() == decoded->challenges, "one opening per announced challenge");

    auto beta = verify(*decoded);
    if (!beta)
        expect(beta.error().kind() != EffortError::Kind::Malformed, "verify reports no decoding error");
    else
        expect(verify(*decoded) == beta, "verify gives the same beta twice");
}

}  // namespace vesk::fuzz
