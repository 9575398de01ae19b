#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <span>

#include "effort/verify.hpp"
#include "miner/commands/commands.hpp"
#include "miner/commands/mining.hpp"
#include "miner/console.hpp"
#include "miner/identity.hpp"
#include "miner/memory_budget.hpp"
#include "miner/option_values.hpp"
#include "miner/outputs.hpp"
#include "platform/command_line.hpp"
#include "platform/files.hpp"

namespace vesk::miner {

namespace {

// What is at --out, judged before any work: never the identity file, and nothing else that is no
// proof (it is looked at again right before the proof is written); a write that is bound to fail
// (no such folder, a folder that takes no new file, a folder at the path) fails now, not after
// the whole dataset is mined.
std::expected<Judged, Error> check_out(const Mine& args, const WriteContext& context) {
    // The proof would replace the identity file, and its secret key with it.
    const ProtectedInput inputs[] = {{args.identity, IDENTITY_FILE}};
    if (auto refused = refuse_protected({args.out, "--out"}, inputs); !refused)
        return std::unexpected(std::move(refused.error()));
    auto target = check_proof_target(args.out, context);
    if (!target) return target;
    if (auto fit = platform::check_writable(args.out); !fit)
        return std::unexpected(file_error("writing", args.out, fit.error()));
    return target;
}

}  // namespace

Outcome run_mine(const Mine& args) {
    // Every conversion first: nothing is printed before they all succeed.
    auto key = load_identity(args.identity);
    if (!key) return std::unexpected(std::move(key.error()));
    auto threshold = parse_threshold(args.threshold);
    if (!threshold) return std::unexpected(std::move(threshold.error()));
    auto n_labels = parse_memory(args.mem);
    if (!n_labels) return std::unexpected(std::move(n_labels.error()));
    if (auto limited = check_challenge_limit(args.challenges); !limited) return std::unexpected(std::move(limited.error()));
    std::set<std::filesystem::path> told;
    WriteContext context;
    context.told = &told;
    auto target = check_out(args, context);
    if (!target) return std::unexpected(std::move(target.error()));

    print_line("VESK v2 MINER · CORVI PARTICIPATION");
    print_line(report_line("epoch", fmt::format("{}", args.epoch)));
    print_line(report_line("dataset", fmt::format("{} labels ({} MiB)", *n_labels, size_in_mib(*n_labels))));
    print_line(report_line("challenges", fmt::format("{}", args.challenges)));
    print_line("");

    // The parameters first, as proof generation checks them, then whether memory holds the dataset.
    const EffortParams params{*n_labels, args.challenges};
    if (auto invalid = check_params(params.n_labels, params.challenges); !invalid)
        return std::unexpected(engine_error(invalid.error()));
    if (auto refused = check_memory(params.n_labels); !refused) return std::unexpected(std::move(refused.error()));
    ProgressBar bar(params.n_labels, std::string(MINE_PROGRESS_LABEL));
    auto mined = mine_under_bar(std::span(&*key, 1), args.epoch, params, bar);
    if (!mined) return std::unexpected(std::move(mined.error()));
    bar.finish("done");
    const Proof& proof = mined->results.front().proof;

    const auto verify_start = std::chrono::steady_clock::now();
    auto beta = verify(proof);
    if (!beta) return std::unexpected(engine_error(beta.error()));
    const auto verification_time = std::chrono::steady_clock::now() - verify_start;

    const Bytes bytes = proof.to_bytes();
    if (auto written = write_checked(args.out, bytes, PROOF_TARGET, *target, context); !written)
        return std::unexpected(std::move(written.error()));

    print_line("");
    print_line(report_line("PROOF GENERATED",
                           fmt::format("{} bytes in {}", bytes.size(), format_duration(mined->generation_time)),
                           HEADLINE_WIDTH));
    print_line(report_line("VRF VERIFIED", fmt::format("beta {}", hex_prefix(*beta, 8)), HEADLINE_WIDTH));
    print_line(fmt::format("  {}          verified in {}", verdict_text(eligible(*beta, *threshold)),
                           format_duration(verification_time)));
    print_line("");
    print_line(report_line("proof file", platform::display_path(args.out)));
    return {};
}

}  // namespace vesk::miner
