#include <fmt/format.h>

#include "effort/proof.hpp"
#include "effort/verify.hpp"
#include "miner/commands/commands.hpp"
#include "miner/console.hpp"
#include "miner/option_values.hpp"
#include "miner/proof_file.hpp"

namespace vesk::miner {

Outcome run_verify(const Verify& args) {
    auto threshold = parse_threshold(args.threshold);
    if (!threshold) return std::unexpected(std::move(threshold.error()));

    auto bytes = read_proof_file(args.proof);
    if (!bytes) return std::unexpected(file_error("reading", args.proof, bytes.error()));
    auto proof = Proof::from_bytes(*bytes);
    if (!proof) return std::unexpected(engine_error(proof.error()));

    // The time shown covers verification alone, without reading or decoding the file.
    const auto start = std::chrono::steady_clock::now();
    auto beta = verify(*proof);
    if (!beta) return std::unexpected(engine_error(beta.error()));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    print_line(fmt::format("PROOF VALID ✓ ({})", format_duration(elapsed)));
    print_line(report_line("epoch", fmt::format("{}", proof->epoch)));
    print_line(report_line("identity", to_hex(proof->pk)));
    print_line(report_line("dataset", fmt::format("{} labels", proof->n_labels)));
    print_line(report_line("root", to_hex(proof->root)));
    print_line(report_line("beta", hex_prefix(*beta, 16)));
    // The threshold matters only here: a valid proof that is not eligible still counts as success.
    print_line(report_line("draw", verdict_text(eligible(*beta, *threshold))));
    return {};
}

}  // namespace vesk::miner
