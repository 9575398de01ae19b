#include "miner/commands/common.hpp"

namespace vesk::miner {

Error os_error(const std::error_code& ec, std::string context) {
    return Error(ec.message()).context(std::move(context));
}

Error engine_error(const EffortError& error) { return Error(error.message()); }

std::string_view verdict_text(bool is_eligible) { return is_eligible ? "ELIGIBLE ✓" : "NOT ELIGIBLE"; }

}  // namespace vesk::miner
