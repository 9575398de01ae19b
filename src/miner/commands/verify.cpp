#include <fmt/format.h>

#include "effort/proof.hpp"
#include "effort/verify.hpp"
#include "miner/args.hpp"
#include "miner/commands/commands.hpp"
#include "miner/commands/common.hpp"
#include "miner/console.hpp"
#include "miner/proof_file.hpp"
#include "platform/command_line.hpp"

namespace vesk::miner {

Outcome run_verify(const Verify& args) {
    auto threshold = parse_threshold(args.threshold);
    if (!threshold) return std::unexpected(std::move(threshold.error()));

    auto bytes = read_proof_file(args.proof);
    if (!bytes) return std::unexpected(os_error(bytes.error(), fmt::format("reading {}", platform::display_path(args.proof))));
    auto proof = Proof::from_bytes(*bytes);
    if (!proof) return std::unexpected(engine_error(proof.error()));

    const auto start = Clock::now();
    auto beta = verify(*proof);
    if (!beta) return std::unexpected(engine_error(beta.error()));
    const auto elapsed = Clock::now() - start;

    print_line(fmt::format("PROOF VALID ✓ ({})", format_duration(elapsed)));
    print_line(report_line("epoch", fmt::format("{}", proof->epoch)));
    print_line(report_line("identity", to_hex(proof->pk)));
    print_line(report_line("dataset", fmt::format("{} labels", proof->n_labels)));
    print_line(report_line("root", to_hex(proof->root)));
    print_line(report_line("beta", hex_prefix(*beta, 16)));
    print_line(report_line("draw", verdict_text(eligible(*beta, *threshold))));
    return {};
}

}  // namespace vesk::miner
