/*
 * Rejects unusable parameters before costly work starts: 6 labels fail because 6 & 5 is 4, not
 * zero.
 */
#include "effort/params.hpp"

namespace vesk {

std::expected<void, EffortError> check_params(std::uint64_t n_labels, std::uint16_t challenges) {
    if (!valid_label_count(n_labels)) return std::unexpected(EffortError::bad_params(effort_text::N_LABELS_RULE));
    if (challenges == 0) return std::unexpected(EffortError::bad_params(effort_text::CHALLENGES_RULE));
    return {};
}

}  // namespace vesk
