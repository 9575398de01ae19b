#include "miner/report.hpp"

namespace vesk::miner {

std::string render_report(const Error& error) { return "Error: " + error.message + "\n"; }

}  // namespace vesk::miner
