#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "effort/dataset.hpp"
#include "effort/params.hpp"
#include "effort/proof.hpp"
#include "effort/prove.hpp"
#include "effort/verify.hpp"
#include "miner/batch_folder.hpp"
#include "miner/combined_file.hpp"
#include "miner/commands/commands.hpp"
#include "miner/commands/mining.hpp"
#include "miner/console.hpp"
#include "miner/memory_budget.hpp"
#include "miner/option_values.hpp"
#include "miner/outputs.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

// VESK_DASHBOARD_URL, the dashboard's address, is a build setting (CMakeLists.txt).

namespace vesk::miner {

namespace {

// Mines a group's proofs side by side under one bar (a group of one as a proof alone), its new
// identities written first, on the datasets in `spare` as far as they go; then verifies and
// writes them in proof order, keeping their text in their slots, and leaves its datasets in
// `spare`. At a failure the proofs before it are written.
std::expected<void, Error> mine_group(const std::vector<Slot*>& group, const BatchPlan& plan,
                                      std::vector<Dataset>& spare, BatchFolder& folder) {
    std::vector<SecretKey> keys;
    std::vector<std::uint64_t> numbers;
    for (Slot* slot : group) {
        if (!slot->key)
            if (auto made = folder.make_identity(*slot); !made) return made;
        keys.push_back(*slot->key);
        numbers.push_back(slot->i);
    }
    ProgressBar bar(plan.params.n_labels, batch_group_progress_label(numbers, plan.count));
    auto mined = mine_under_bar(keys, plan.epoch, plan.params, bar, std::move(spare));
    if (!mined) return std::unexpected(std::move(mined.error()));
    bar.finish("done in " + format_duration(mined->generation_time));
    std::vector<ProveResult>& made = mined->results;
    for (std::size_t k = 0; k < group.size(); ++k) {
        Slot& slot = *group[k];
        const Proof& proof = made[k].proof;
        if (auto beta = verify(proof); !beta) return std::unexpected(engine_error(beta.error()));
        Bytes bytes = proof.to_bytes();
        if (auto written = write_checked(slot.proof_path, bytes, PROOF_TARGET, slot.judged,
                                         folder.proof_write_context(slot));
            !written)
            return std::unexpected(std::move(written.error()));
        folder.record_proof(slot);
        slot.kept = proof_text(bytes);
    }
    // The next group fills these datasets again: memory the system has backed once.
    for (ProveResult& result : made) spare.push_back(std::move(result.dataset));
    return {};
}

// What the folder keeps and what it mines again, told in proof order; the slots to mine.
std::vector<Slot*> tell_survey(BatchFolder& folder, const BatchPlan& plan) {
    std::vector<Slot*> to_mine;
    for (Slot& slot : folder.slots()) {
        if (slot.note) platform::write_stderr(*slot.note);
        if (slot.kept)
            print_line(fmt::format("  [{}/{}] {} already mined, keeping it", slot.i, plan.count, proof_name(slot.i)));
        else
            to_mine.push_back(&slot);
    }
    return to_mine;
}

}  // namespace

Outcome run_batch(const Batch& args) {
    if (args.count == 0) return std::unexpected(Error("--count must be at least 1"));
    if (args.count > 10) print_line("note: the launch campaign accepts at most 10 proofs per wallet");
    if (auto limited = check_challenge_limit(args.challenges); !limited) return std::unexpected(std::move(limited.error()));

    if (auto created = platform::create_directories(args.out_dir); !created)
        return std::unexpected(file_error("creating", args.out_dir, created.error()));
    auto hold = hold_folder(args.out_dir);
    if (!hold) return std::unexpected(std::move(hold.error()));
    auto n_labels = parse_memory(args.mem);
    if (!n_labels) return std::unexpected(std::move(n_labels.error()));
    BatchFolder folder(args.out_dir);
    const auto combined_path = folder.combined_path();
    auto combined_target = check_combined_target(combined_path, folder.write_context());
    if (!combined_target) return std::unexpected(std::move(combined_target.error()));
    // A combined file that cannot be written (no write access, a folder that takes no new file)
    // fails now, not after the proofs are mined.
    if (auto fit = platform::check_writable(combined_path); !fit)
        return std::unexpected(file_error("writing", combined_path, fit.error()));

    print_line("VESK v2 MINER · CORVI BATCH");
    print_line(report_line("proofs", fmt::format("{}", args.count)));
    print_line(report_line("epoch", fmt::format("{}", args.epoch)));
    print_line(report_line("dataset", fmt::format("{} labels ({} MiB) each", *n_labels, size_in_mib(*n_labels))));
    print_line(report_line("challenges", fmt::format("{}", args.challenges)));
    print_line("");

    // Everything is checked before any file is written: the parameters, then what the folder
    // holds, then the memory for the proofs that need mining.
    const BatchPlan plan{args.epoch, {*n_labels, args.challenges}, args.count, args.interleave.value};
    if (auto invalid = check_params(plan.params.n_labels, plan.params.challenges); !invalid)
        return std::unexpected(engine_error(invalid.error()));
    if (auto surveyed = folder.survey(plan); !surveyed) return std::unexpected(std::move(surveyed.error()));
    const std::vector<Slot*> to_mine = tell_survey(folder, plan);
    if (!to_mine.empty()) {
        if (auto refused = check_memory(plan.params.n_labels); !refused)
            return std::unexpected(std::move(refused.error()));
        std::vector<Dataset> spare;
        for (const auto& group : groups_of(to_mine, chains_for(plan, to_mine.size())))
            if (auto mined = mine_group(group, plan, spare, folder); !mined) return std::unexpected(std::move(mined.error()));
    }

    std::vector<std::string> pieces;
    pieces.reserve(plan.count);
    for (Slot& slot : folder.slots()) pieces.push_back(std::move(*slot.kept));
    const std::string combined = combined_text(pieces);
    if (auto written = write_checked(combined_path, as_bytes(combined), COMBINED_TARGET, *combined_target,
                                     folder.combined_write_context());
        !written)
        return std::unexpected(std::move(written.error()));

    print_line("");
    print_line(report_line("BATCH COMPLETE", fmt::format("{} proofs", args.count), BATCH_WIDTH));
    print_line(report_line("combined file", platform::display_path(combined_path), BATCH_WIDTH));
    print_line("");
    print_line(fmt::format("Paste the entire contents of {} into the dashboard at", COMBINED_NAME));
    print_line(VESK_DASHBOARD_URL "/dashboard; it accepts several proofs in one submission.");
    return {};
}

}  // namespace vesk::miner
