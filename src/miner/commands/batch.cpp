#include <sodium.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "effort/dataset.hpp"
#include "effort/label_lanes.hpp"
#include "effort/params.hpp"
#include "effort/proof.hpp"
#include "effort/prove.hpp"
#include "effort/verify.hpp"
#include "miner/commands/commands.hpp"
#include "miner/commands/common.hpp"
#include "miner/console.hpp"
#include "miner/identity.hpp"
#include "miner/option_values.hpp"
#include "miner/proof_file.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

// VESK_DASHBOARD_URL, the dashboard's address, is a build setting (CMakeLists.txt).

namespace vesk::miner {

namespace {

// Standard base64 alphabet with padding, no line breaks.
std::string base64(ByteView bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

// The key of a slot that had no identity file: a fresh one written there, or, when a file appeared
// there meanwhile (another run creating the same file at the same moment, a copy made while this
// run worked), the key of that file, which `loaded` then says.
std::expected<SecretKey, Error> new_identity(const std::filesystem::path& path, const platform::SideNames& side_names,
                                             std::set<std::filesystem::path>& told, bool& loaded) {
    SecretKey key = new_secret_key();
    std::vector<std::filesystem::path> left;
    platform::WriteOptions options;
    options.side_names = &side_names;
    options.left_aside = &left;
    auto written = write_new_identity(path, key, options);
    for (const auto& aside : left)
        if (told.insert(aside).second)
            platform::write_stderr(left_aside_note(aside, path));
    loaded = false;
    if (written) return key;
    if (written.error() != std::errc::file_exists) return std::unexpected(file_error("writing", path, written.error()));
    loaded = true;
    return load_identity_file(path);
}

// How a proof of the slot's own identity differs from this run's ("for epoch 4, not 5; with 32
// labels, not 64"), or nothing when its epoch, label count, challenge count and version are this
// run's.
std::optional<std::string> run_difference(const Proof& proof, std::uint64_t epoch, const EffortParams& params) {
    std::string differences;
    auto differ = [&](std::string text) { differences += (differences.empty() ? "" : "; ") + text; };
    if (proof.epoch != epoch) differ(fmt::format("for epoch {}, not {}", proof.epoch, epoch));
    if (proof.n_labels != params.n_labels) differ(fmt::format("with {} labels, not {}", proof.n_labels, params.n_labels));
    if (proof.challenges != params.challenges)
        differ(fmt::format("with {} challenges, not {}", proof.challenges, params.challenges));
    if (proof.version != PROOF_VERSION) differ(fmt::format("as version {}, not {}", proof.version, PROOF_VERSION));
    if (differences.empty()) return std::nullopt;
    return differences;
}

// One proof of the batch: its files, its key (none yet when it has no identity file: one is
// made right before its proof is mined), what was found at its proof path and, when this run's
// proof is already in place, its bytes.
struct Slot {
    std::uint64_t i;
    std::filesystem::path identity_path;
    std::filesystem::path proof_path;
    std::optional<SecretKey> key;
    Judged judged;
    std::optional<std::string> kept;  // the proof's base64 text, once it is in place
    std::optional<std::string> note;  // why a proof file in place is mined again
};

// The files of the slots looked at so far, by identity: each proof's, then its identity's, the
// first name of a file kept.
using SlotFiles = std::map<platform::FileId, std::filesystem::path>;

void add_files(SlotFiles& files, const Slot& slot) {
    for (const auto& path : {slot.proof_path, slot.identity_path})
        if (const auto id = platform::file_id(path)) files.try_emplace(*id, path);
}

// Slot i as the folder holds it, with nothing written or printed but what earlier writes left
// aside, put back or named. A proof file that is the file of an earlier slot (in `earlier`) is
// refused. Its proof file is kept when it is this run's proof of the slot's identity and
// verifies; it is mined when absent, empty or cut short, and mined again (with a note) when it
// is the same identity's proof of another run or one that does not verify (proofs are
// deterministic, so the right one can always be made). A proof of another identity (copied, or
// left by an identity file that was lost) cannot be made again here, and a file that is no proof
// may be anything: both stop the run.
std::expected<Slot, Error> survey_slot(std::uint64_t i, std::uint64_t epoch, const EffortParams& params,
                                       const std::filesystem::path& out_dir, const SlotFiles& earlier,
                                       const WriteContext& context) {
    Slot slot{i, out_dir / fmt::format("id-{}.json", i), out_dir / fmt::format("proof-{}.bin", i), {}, {}, {}, {}};
    {
        // An identity that a killed write left aside goes back before it is looked at.
        platform::WriteOptions options;
        options.side_names = context.side_names;
        platform::settle_leftovers(slot.identity_path, options);
    }
    if (platform::path_exists(slot.identity_path)) {
        auto key = load_identity_file(slot.identity_path);
        if (!key) return std::unexpected(std::move(key.error()));
        slot.key = std::move(*key);
    }
    // A proof path that leads to the identity file would replace the secret key with a proof.
    if (platform::same_file(slot.proof_path, slot.identity_path))
        return std::unexpected(Error(fmt::format("{} is the identity file; refusing to overwrite it",
                                                 platform::display_path(slot.proof_path))));
    if (!platform::path_exists(slot.proof_path)) return slot;
    if (const auto id = platform::file_id(slot.proof_path))
        if (const auto found = earlier.find(*id); found != earlier.end())
            return std::unexpected(Error(fmt::format("{} is the same file as {}; each proof needs a file of its own",
                                                     platform::display_path(slot.proof_path),
                                                     platform::display_path(found->second))));

    auto judged = check_proof_target(slot.proof_path, context);
    if (!judged) return std::unexpected(std::move(judged.error()));
    if (judged->target == Target::not_a_file) {
        std::error_code ec;
        if (std::filesystem::is_directory(slot.proof_path, ec))
            return std::unexpected(
                file_error("reading", slot.proof_path, std::make_error_code(std::errc::is_a_directory)));
        // A pipe or a device could keep the run waiting for ever, or swallow the proof.
        return std::unexpected(Error(fmt::format("{} is not a regular file", platform::display_path(slot.proof_path))));
    }
    slot.judged = std::move(*judged);
    if (slot.judged.target == Target::nothing) return slot;  // gone meanwhile
    const Bytes& existing = *slot.judged.bytes;
    auto proof = Proof::from_bytes(existing);
    if (!proof) {  // the start of a proof, cut short: the check let it go
        slot.judged.bytes.reset();
        return slot;
    }
    if (!slot.key || proof->pk != slot.key->public_key().to_bytes())
        return std::unexpected(Error(fmt::format(
            "{} is a proof of another identity (public key {}…), not of {}; move it elsewhere to mine proof {} here",
            platform::display_path(slot.proof_path), to_hex(ByteView(proof->pk).first(8)),
            platform::display_path(slot.identity_path), i)));
    if (auto difference = run_difference(*proof, epoch, params))
        slot.note = fmt::format("note: proof-{}.bin was mined {}; mining it again\n", i, *difference);
    else if (!verify(*proof))
        slot.note = fmt::format("note: proof-{}.bin does not verify; mining it again\n", i);
    else
        slot.kept = base64(existing);
    slot.judged.bytes.reset();  // looked at: only its text is kept
    return slot;
}

// The refusal of two identity files of one key.
Error same_identity(const Slot& first, const Slot& second) {
    return Error(fmt::format(
        "{} and {} hold the same identity (public key {}…); each proof of a batch needs an identity of its own",
        platform::display_path(first.identity_path), platform::display_path(second.identity_path),
        to_hex(ByteView(first.key->public_key().to_bytes()).first(8))));
}

// The slot of each key in use, by its public key.
using SlotKeys = std::map<KeyBytes, const Slot*>;

// Refuses a folder whose proofs would not all be distinct: two identity files of one key (copies,
// links) would give the same proof twice, and the combined file must be no slot's file (`files`).
// Of several pairs of one key, the one named is that of the lowest slot. Fills `keys`.
std::expected<void, Error> check_distinct(const std::vector<Slot>& slots, const SlotFiles& files,
                                          const std::filesystem::path& combined, SlotKeys& keys) {
    if (const auto id = platform::file_id(combined))
        if (const auto found = files.find(*id); found != files.end())
            return std::unexpected(Error(fmt::format("{} is the same file as {}; refusing to overwrite it",
                                                     platform::display_path(combined),
                                                     platform::display_path(found->second))));
    std::optional<std::pair<const Slot*, const Slot*>> pair;
    for (const Slot& slot : slots) {
        if (!slot.key) continue;
        const auto [first, fresh] = keys.try_emplace(slot.key->public_key().to_bytes(), &slot);
        if (!fresh && (!pair || first->second->i < pair->first->i)) pair.emplace(first->second, &slot);
    }
    if (!pair) return {};
    return std::unexpected(same_identity(*pair->first, *pair->second));
}

// What the writes of a run share: the folder's side names, the slots' files and keys.
struct RunState {
    const platform::SideNames& side_names;
    SlotFiles& files;
    SlotKeys& keys;
    std::set<std::filesystem::path>& told;
};

// The proofs to mine in the groups of group_sizes, in proof order.
std::vector<std::vector<Slot*>> groups_of(const std::vector<Slot*>& to_mine, unsigned chains) {
    std::vector<std::vector<Slot*>> groups;
    auto next = to_mine.begin();
    for (const std::size_t size : group_sizes(to_mine.size(), chains)) {
        groups.emplace_back(next, next + static_cast<std::ptrdiff_t>(size));
        next += static_cast<std::ptrdiff_t>(size);
    }
    return groups;
}

// How many proofs are mined side by side: at most `wanted`, no more than there are to mine or
// than are worth it on this machine's kernel, and no more than memory holds, with a note when
// memory is what limits them.
unsigned chains_for(std::uint64_t n_labels, unsigned wanted, std::size_t to_mine) {
    const auto asked = static_cast<unsigned>(std::min(std::size_t{wanted}, to_mine));
    const unsigned widest = widest_side_by_side(side_by_side_kernel());
    const unsigned chains = std::min(asked, widest);
    const unsigned fit = datasets_that_fit(n_labels, chains, platform::available_memory());
    if (fit < chains) {
        // Named as asked for; the kernel's own limit, where it applied, is said apart.
        const std::string kernel =
            widest < asked ? fmt::format(" (and this processor's kernel takes at most {})", widest) : std::string();
        platform::write_stderr(fmt::format("note: memory holds {} dataset{} side by side, not {}{}; mining at most {} at a time\n",
                                           fit, fit == 1 ? "" : "s", asked, kernel, fit));
    }
    return fit;
}

// Mines a group's proofs side by side under one bar (a group of one as a proof alone), its new
// identities written first, on the datasets in `spare` as far as they go; then verifies and
// writes them in proof order, keeping their bytes in their slots, and leaves its datasets in
// `spare`. At a failure the proofs before it are written. An identity file that the run finds in
// place of a new one (made meanwhile) is refused when another slot has its key.
std::expected<void, Error> mine_group(const std::vector<Slot*>& group, std::uint64_t epoch, const EffortParams& params,
                                      std::uint64_t count, std::vector<Dataset>& spare, RunState& run) {
    std::vector<SecretKey> keys;
    std::vector<std::uint64_t> numbers;
    for (Slot* slot : group) {
        if (!slot->key) {
            bool loaded = false;
            auto key = new_identity(slot->identity_path, run.side_names, run.told, loaded);
            if (!key) return std::unexpected(std::move(key.error()));
            slot->key = std::move(*key);
            const auto [first, fresh] = run.keys.try_emplace(slot->key->public_key().to_bytes(), slot);
            if (!fresh && loaded) return std::unexpected(same_identity(*first->second, *slot));
            if (const auto id = platform::file_id(slot->identity_path)) run.files.try_emplace(*id, slot->identity_path);
        }
        keys.push_back(*slot->key);
        numbers.push_back(slot->i);
    }
    ProgressBar bar(params.n_labels, batch_group_progress_label(numbers, count));
    const auto start = std::chrono::steady_clock::now();
    std::expected<std::vector<ProveResult>, EffortError> made;
    try {
        made = prove_side_by_side(keys, epoch, params, [&bar](std::uint64_t position) { bar.set_position(position); },
                                  nullptr, std::move(spare));
    } catch (const platform::AllocationFailure&) {
        // Whatever block was refused, what matters is what the group needs in all.
        return std::unexpected(memory_failure(params.n_labels, static_cast<unsigned>(group.size())));
    }
    if (!made) return std::unexpected(engine_error(made.error()));
    bar.finish("done in " + format_duration(std::chrono::steady_clock::now() - start));
    for (std::size_t k = 0; k < group.size(); ++k) {
        Slot& slot = *group[k];
        const Proof& proof = (*made)[k].proof;
        if (auto beta = verify(proof); !beta) return std::unexpected(engine_error(beta.error()));
        Bytes bytes = proof.to_bytes();
        // A regular file or nothing, and never another slot's file, whatever appeared meanwhile.
        WriteContext context;
        context.side_names = &run.side_names;
        context.files_only = true;
        context.told = &run.told;
        context.owner_elsewhere = [&](const platform::FileId& id) -> std::optional<std::filesystem::path> {
            const auto found = run.files.find(id);
            if (found == run.files.end() || found->second == slot.proof_path) return std::nullopt;
            return found->second;
        };
        if (auto written = write_checked(slot.proof_path, bytes, PROOF_TARGET, slot.judged, context); !written)
            return std::unexpected(std::move(written.error()));
        if (const auto id = platform::file_id(slot.proof_path)) run.files.insert_or_assign(*id, slot.proof_path);
        slot.kept = base64(bytes);
    }
    // The next group fills these datasets again: memory the system has backed once.
    for (ProveResult& result : *made) spare.push_back(std::move(result.dataset));
    return {};
}

}  // namespace

Outcome run_batch(const Batch& args) {
    if (args.count == 0) return std::unexpected(Error("--count must be at least 1"));
    if (args.count > 10) print_line("note: the launch campaign accepts at most 10 proofs per wallet");
    if (auto limited = check_challenge_limit(args.challenges); !limited) return std::unexpected(std::move(limited.error()));

    if (auto created = platform::create_directories(args.out_dir); !created)
        return std::unexpected(file_error("creating", args.out_dir, created.error()));
    // The folder is this run's until it ends: two batches writing one folder would mix their proofs.
    auto hold = platform::FolderHold::take(args.out_dir);
    if (!hold && hold.error() == platform::held_elsewhere())
        return std::unexpected(Error(fmt::format("another batch is writing to {}; wait for it to end or choose another --out-dir",
                                                 platform::display_path(args.out_dir))));
    if (!hold && hold.error() == platform::foreign_hold_file())
        return std::unexpected(Error(fmt::format("{} is not an empty hold file; refusing to take it over or remove it",
                                                 platform::display_path(args.out_dir / platform::HOLD_FILE_NAME))));
    if (!hold) return std::unexpected(file_error("holding", args.out_dir, hold.error()));
    auto n_labels = parse_memory(args.mem);
    if (!n_labels) return std::unexpected(std::move(n_labels.error()));
    const auto combined_path = args.out_dir / "proofs.b64";
    // The folder is looked at once for what earlier writes left beside its files.
    const auto side_names = platform::SideNames::of_folder(args.out_dir);
    std::set<std::filesystem::path> told;
    WriteContext context;
    context.side_names = &side_names;
    context.told = &told;
    auto combined_target = check_combined_target(combined_path, context);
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
    const EffortParams params{*n_labels, args.challenges};
    if (auto invalid = check_params(params.n_labels, params.challenges); !invalid)
        return std::unexpected(engine_error(invalid.error()));
    std::vector<Slot> slots;
    slots.reserve(args.count);
    SlotFiles files;
    for (std::uint64_t i = 1; i <= args.count; ++i) {
        auto slot = survey_slot(i, args.epoch, params, args.out_dir, files, context);
        if (!slot) return std::unexpected(std::move(slot.error()));
        add_files(files, *slot);
        slots.push_back(std::move(*slot));
    }
    SlotKeys keys;
    if (auto distinct = check_distinct(slots, files, combined_path, keys); !distinct)
        return std::unexpected(std::move(distinct.error()));
    // A proof file that the write would not be let replace fails now.
    for (const Slot& slot : slots)
        if (!slot.kept && slot.judged.target == Target::replaceable)
            if (auto fit = platform::check_writable(slot.proof_path); !fit)
                return std::unexpected(file_error("writing", slot.proof_path, fit.error()));
    // The folder is fit for the run: what it keeps and what it mines again is told in proof order.
    std::vector<Slot*> to_mine;
    for (Slot& slot : slots) {
        if (slot.note) platform::write_stderr(*slot.note);
        if (slot.kept)
            print_line(fmt::format("  [{}/{}] proof-{}.bin already mined, keeping it", slot.i, args.count, slot.i));
        else
            to_mine.push_back(&slot);
    }
    if (!to_mine.empty()) {
        if (auto refused = check_memory(params.n_labels); !refused) return std::unexpected(std::move(refused.error()));
        const unsigned chains = chains_for(params.n_labels, args.interleave.value, to_mine.size());
        std::vector<Dataset> spare;
        RunState run{side_names, files, keys, told};
        for (const auto& group : groups_of(to_mine, chains))
            if (auto mined = mine_group(group, args.epoch, params, args.count, spare, run); !mined)
                return std::unexpected(std::move(mined.error()));
    }

    std::string combined;
    std::size_t length = 0;
    for (const Slot& slot : slots) length += slot.kept->size() + 2;
    combined.reserve(length);  // grown once: the texts of 65535 proofs are most of the memory
    for (Slot& slot : slots) {
        if (slot.i > 1) combined += "\n\n";
        combined += *slot.kept;
        slot.kept.reset();
    }
    context.owner_elsewhere = [&](const platform::FileId& id) -> std::optional<std::filesystem::path> {
        const auto found = files.find(id);
        if (found == files.end()) return std::nullopt;
        return found->second;
    };
    if (auto written = write_checked(combined_path, as_bytes(combined), COMBINED_TARGET, *combined_target, context);
        !written)
        return std::unexpected(std::move(written.error()));

    print_line("");
    print_line(report_line("BATCH COMPLETE", fmt::format("{} proofs", args.count), BATCH_WIDTH));
    print_line(report_line("combined file", platform::display_path(combined_path), BATCH_WIDTH));
    print_line("");
    print_line("Paste the entire contents of proofs.b64 into the dashboard at");
    print_line(VESK_DASHBOARD_URL "/dashboard; it accepts several proofs in one submission.");
    return {};
}

}  // namespace vesk::miner
