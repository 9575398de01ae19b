/*
 * Examines the numbered identity and proof files of a folder, decides which proofs can stay and
 * which must be mined, and guards the later writes against hitting each other's files. The survey
 * comes first and fills the shared state: the slots, a map from file identity to path, and a map
 * from public key to slot. Making an identity and recording a written proof extend those maps, and
 * the write contexts consult them at the moment of a write. The free functions at the end turn the
 * slots still to mine into groups that fit the kernel and memory.
 */
#include "miner/batch_folder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "effort/label_lanes.hpp"
#include "effort/proof.hpp"
#include "effort/verify.hpp"
#include "miner/combined_file.hpp"
#include "miner/identity.hpp"
#include "miner/memory_budget.hpp"
#include "platform/command_line.hpp"
#include "platform/console.hpp"
#include "platform/memory.hpp"

namespace vesk::miner {

std::string identity_name(std::uint64_t i) { return fmt::format("id-{}.json", i); }
std::string proof_name(std::uint64_t i) { return fmt::format("proof-{}.bin", i); }

std::expected<platform::FolderHold, Error> hold_folder(const std::filesystem::path& dir) {
    auto hold = platform::FolderHold::take(dir);
    if (hold) return std::move(*hold);
    if (hold.error() == platform::held_elsewhere())
        return std::unexpected(Error(fmt::format("another batch is writing to {}; wait for it to end or choose another --out-dir",
                                                 platform::display_path(dir))));
    if (hold.error() == platform::foreign_hold_file())
        return std::unexpected(Error(fmt::format("{} is not an empty hold file; refusing to take it over or remove it",
                                                 platform::display_path(dir / platform::HOLD_FILE_NAME))));
    return std::unexpected(file_error("holding", dir, hold.error()));
}

namespace {

// How a proof of the slot's own identity differs from this run's ("for epoch 4, not 5; with 32
// labels, not 64"), or nothing when its epoch, label count, challenge count and version are this
// run's.
std::optional<std::string> run_difference(const Proof& proof, const BatchPlan& plan) {
    std::string differences;
    // Collects each mismatch rather than stopping at the first, so that one note tells the whole
    // difference.
    auto differ = [&](std::string text) { differences += (differences.empty() ? "" : "; ") + text; };
    const EffortParams& params = plan.params;
    if (proof.epoch != plan.epoch) differ(fmt::format("for epoch {}, not {}", proof.epoch, plan.epoch));
    if (proof.n_labels != params.n_labels) differ(fmt::format("with {} labels, not {}", proof.n_labels, params.n_labels));
    if (proof.challenges != params.challenges)
        differ(fmt::format("with {} challenges, not {}", proof.challenges, params.challenges));
    if (proof.version != PROOF_VERSION) differ(fmt::format("as version {}, not {}", proof.version, PROOF_VERSION));
    if (differences.empty()) return std::nullopt;
    return differences;
}

// The refusal of two identity files of one key.
Error same_identity(const Slot& first, const Slot& second) {
    return Error(fmt::format(
        "{} and {} hold the same identity (public key {}…); each proof of a batch needs an identity of its own",
        platform::display_path(first.identity_path), platform::display_path(second.identity_path),
        to_hex(ByteView(first.key->public_key().to_bytes()).first(8))));
}

}  // namespace

// The side names are read from the member, not from the parameter, which has been moved from by
// then. This relies on dir_ being declared before side_names_, as members are initialised in
// declaration order.
BatchFolder::BatchFolder(std::filesystem::path dir)
    : dir_(std::move(dir)), side_names_(platform::SideNames::of_folder(dir_)) {}

// The context carries pointers to this object's members, so it must not outlive the folder.
// Sharing one told_ set among the writes lets a note given for one of them be known to the next.
WriteContext BatchFolder::write_context() {
    WriteContext context;
    context.side_names = &side_names_;
    context.told = &told_;
    return context;
}

std::expected<void, Error> BatchFolder::survey(const BatchPlan& plan) {
    // The key map later takes pointers to elements of this vector, from check_distinct on. Nothing
    // may be added to the vector after that, or those pointers would dangle.
    slots_.reserve(plan.count);
    for (std::uint64_t i = 1; i <= plan.count; ++i) {
        auto slot = survey_slot(i, plan);
        if (!slot) return std::unexpected(std::move(slot.error()));
        // Entered before the next slot is surveyed, so that a later proof path leading to one of
        // these files is caught there.
        add_files(*slot);
        slots_.push_back(std::move(*slot));
    }
    if (auto distinct = check_distinct(); !distinct) return distinct;
    // A proof file that the write would not be let replace fails now.
    for (const Slot& slot : slots_)
        if (!slot.kept && slot.judged.target == Target::replaceable)
            if (auto fit = platform::check_writable(slot.proof_path); !fit)
                return std::unexpected(file_error("writing", slot.proof_path, fit.error()));
    return {};
}

// A path without a file id adds nothing here; a proof that is written later is entered by
// record_proof.
void BatchFolder::add_files(const Slot& slot) {
    for (const auto& path : {slot.proof_path, slot.identity_path})
        if (const auto id = platform::file_id(path)) files_.try_emplace(*id, path);
}

// Works from the identity to the proof: leftovers are settled, the key is loaded, the proof path
// is checked against this slot's identity file and then against earlier slots' files, and only
// then is the proof read. With no file at the proof path the slot comes back with neither kept
// text nor note, which means it is to be mined.
std::expected<Slot, Error> BatchFolder::survey_slot(std::uint64_t i, const BatchPlan& plan) {
    Slot slot{i, dir_ / identity_name(i), dir_ / proof_name(i), {}, {}, {}, {}};
    {
        // An identity that a killed write left aside goes back before it is looked at.
        platform::WriteOptions options;
        options.side_names = &side_names_;
        platform::settle_leftovers(slot.identity_path, options);
    }
    if (platform::path_exists(slot.identity_path)) {
        auto key = load_identity_file(slot.identity_path);
        if (!key) return std::unexpected(std::move(key.error()));
        slot.key = std::move(*key);
    }
    // A proof path that leads to the identity file would replace the secret key with a proof.
    const ProtectedInput inputs[] = {{slot.identity_path, IDENTITY_FILE}};
    if (auto refused = refuse_protected({slot.proof_path, {}}, inputs); !refused)
        return std::unexpected(std::move(refused.error()));
    if (!platform::path_exists(slot.proof_path)) return slot;
    // The map holds only earlier slots at this point, because survey adds a slot after this method
    // returns. If proof-2.bin is a hard link to proof-1.bin, for example, slot 2 is refused here.
    if (const auto id = platform::file_id(slot.proof_path))
        if (const auto found = files_.find(*id); found != files_.end())
            return std::unexpected(Error(fmt::format("{} is the same file as {}; each proof needs a file of its own",
                                                     platform::display_path(slot.proof_path),
                                                     platform::display_path(found->second))));
    if (auto looked = look_at_proof(slot, plan); !looked) return std::unexpected(std::move(looked.error()));
    return slot;
}

// Ends in an error, or with the slot in one of three states: kept holds the text of a proof that
// stands, note says why a complete proof is mined again, or neither is set and the proof is mined
// without a word.
std::expected<void, Error> BatchFolder::look_at_proof(Slot& slot, const BatchPlan& plan) {
    auto judged = check_proof_target(slot.proof_path, write_context());
    if (!judged) return std::unexpected(std::move(judged.error()));
    if (judged->target == Target::not_a_file) {
        std::error_code ec;
        // The overload with an error code does not throw; if the query fails, the general message
        // below is used.
        if (std::filesystem::is_directory(slot.proof_path, ec))
            return std::unexpected(
                file_error("reading", slot.proof_path, std::make_error_code(std::errc::is_a_directory)));
        // A pipe or a device could keep the run waiting for ever, or swallow the proof.
        return std::unexpected(Error(fmt::format("{} is not a regular file", platform::display_path(slot.proof_path))));
    }
    slot.judged = std::move(*judged);
    if (slot.judged.target == Target::nothing) return {};  // gone meanwhile
    // A reference into the slot's own bytes, so these may be reset only after the last use of it,
    // which is taking the proof's text below.
    const Bytes& existing = *slot.judged.bytes;
    auto proof = Proof::from_bytes(existing);
    if (!proof) {  // the start of a proof, cut short: the check let it go
        slot.judged.bytes.reset();
        return {};
    }
    // A slot without a key is refused as well, and the test for it must come first because the
    // comparison reads the key. Mining would replace a proof whose identity is not at hand.
    if (!slot.key || proof->pk != slot.key->public_key().to_bytes())
        return std::unexpected(Error(fmt::format(
            "{} is a proof of another identity (public key {}…), not of {}; move it elsewhere to mine proof {} here",
            platform::display_path(slot.proof_path), to_hex(ByteView(proof->pk).first(8)),
            platform::display_path(slot.identity_path), slot.i)));
    // Compared with the plan before verifying, because verify takes the epoch and parameters from
    // the proof itself: a proof for epoch 4 can verify perfectly well in a run for epoch 5. It
    // also spares the cost of verifying a proof that is mined again anyway.
    if (auto difference = run_difference(*proof, plan))
        slot.note = fmt::format("note: {} was mined {}; mining it again\n", proof_name(slot.i), *difference);
    else if (!verify(*proof))
        slot.note = fmt::format("note: {} does not verify; mining it again\n", proof_name(slot.i));
    else
        slot.kept = proof_text(existing);
    slot.judged.bytes.reset();  // looked at: only its text is kept
    return {};
}

// Besides checking, this fills keys_, which make_identity later uses to recognise a key that
// another slot already has.
std::expected<void, Error> BatchFolder::check_distinct() {
    // The combined file must be no slot's file.
    const auto combined = combined_path();
    if (const auto id = platform::file_id(combined))
        if (const auto found = files_.find(*id); found != files_.end())
            return std::unexpected(Error(fmt::format("{} is the same file as {}; refusing to overwrite it",
                                                     platform::display_path(combined),
                                                     platform::display_path(found->second))));
    // Of several pairs of one key, the one named is that of the lowest slot.
    std::optional<std::pair<const Slot*, const Slot*>> pair;
    for (const Slot& slot : slots_) {
        if (!slot.key) continue;
        // A key already present keeps its entry, so the map goes on naming the lowest slot that
        // holds it.
        const auto [first, fresh] = keys_.try_emplace(slot.key->public_key().to_bytes(), &slot);
        // With keys A, B, B, A in slots 1 to 4, slot 3 first gives the pair 2 and 3, then slot 4
        // replaces it with 1 and 4, since 1 is lower than 2. A third slot with the same key
        // changes nothing, as its first slot is not lower.
        if (!fresh && (!pair || first->second->i < pair->first->i)) pair.emplace(first->second, &slot);
    }
    if (!pair) return {};
    return std::unexpected(same_identity(*pair->first, *pair->second));
}

// Tries to write a new key and, if a file is already there, adopts the key in that file instead.
// The slot must be an element of slots(), because its address is stored in keys_.
std::expected<void, Error> BatchFolder::make_identity(Slot& slot) {
    SecretKey key = new_secret_key();
    std::vector<std::filesystem::path> left;
    platform::WriteOptions options;
    options.side_names = &side_names_;
    options.left_aside = &left;
    auto written = write_new_identity(slot.identity_path, key, options);
    // Inserting into told_ tells whether the path is new, so a file left aside is named once per
    // run.
    for (const auto& aside : left)
        if (told_.insert(aside).second) platform::write_stderr(left_aside_note(aside, slot.identity_path));
    const bool loaded = !written;
    if (!written) {
        // Only an existing file leads to adopting its key; any other failure to write ends the
        // attempt.
        if (written.error() != std::errc::file_exists)
            return std::unexpected(file_error("writing", slot.identity_path, written.error()));
        auto found = load_identity_file(slot.identity_path);
        if (!found) return std::unexpected(std::move(found.error()));
        key = std::move(*found);
    }
    slot.key = std::move(key);
    const auto [first, fresh] = keys_.try_emplace(slot.key->public_key().to_bytes(), &slot);
    // Only a key loaded from a file is refused as a duplicate: a copy of another slot's identity
    // file would lead to the same proof twice.
    if (!fresh && loaded) return std::unexpected(same_identity(*first->second, slot));
    // From here on the writes of other proofs and of the combined file see this identity file as
    // taken.
    if (const auto id = platform::file_id(slot.identity_path)) files_.try_emplace(*id, slot.identity_path);
    return {};
}

WriteContext BatchFolder::proof_write_context(const Slot& slot) {
    WriteContext context = write_context();
    context.files_only = true;
    // Looks in files_ when the write asks, not when the context is made, so files entered in
    // between count too. The slot's path is copied into the function, which therefore does not
    // depend on the slot reference. Finding the slot's own path is no conflict, since replacing
    // its own proof is what the write is for.
    context.owner_elsewhere = [this, own = slot.proof_path](const platform::FileId& id) -> std::optional<std::filesystem::path> {
        const auto found = files_.find(id);
        if (found == files_.end() || found->second == own) return std::nullopt;
        return found->second;
    };
    return context;
}

void BatchFolder::record_proof(const Slot& slot) {
    // Overwrites an entry where add_files would keep the first name: a file system may give the id
    // of a replaced file to a new one, and the older path would then be wrong for it.
    if (const auto id = platform::file_id(slot.proof_path)) files_.insert_or_assign(*id, slot.proof_path);
}

WriteContext BatchFolder::combined_write_context() {
    WriteContext context = write_context();
    // No path is exempt here, unlike for a proof's write, because the combined file itself is
    // never entered in files_.
    context.owner_elsewhere = [this](const platform::FileId& id) -> std::optional<std::filesystem::path> {
        const auto found = files_.find(id);
        if (found == files_.end()) return std::nullopt;
        return found->second;
    };
    return context;
}

unsigned chains_for(const BatchPlan& plan, std::size_t to_mine) {
    // The minimum is taken in size_t, so a large number of proofs is not cut down before the
    // comparison; the result is at most plan.chains and fits in unsigned.
    const auto asked = static_cast<unsigned>(std::min(std::size_t{plan.chains}, to_mine));
    const unsigned widest = widest_side_by_side(side_by_side_kernel());
    const unsigned chains = std::min(asked, widest);
    const unsigned fit = datasets_that_fit(plan.params.n_labels, chains, platform::available_memory());
    // With 8 chains planned, 5 proofs to mine, a kernel limit of 4 and memory for 2, asked is 5,
    // chains is 4 and fit is 2, and the note names all three. When only the kernel limits the
    // count, nothing is printed.
    if (fit < chains) {
        // Named as asked for; the kernel's own limit, where it applied, is said apart.
        const std::string kernel =
            widest < asked ? fmt::format(" (and this processor's kernel takes at most {})", widest) : std::string();
        platform::write_stderr(fmt::format("note: memory holds {} dataset{} side by side, not {}{}; mining at most {} at a time\n",
                                           fit, fit == 1 ? "" : "s", asked, kernel, fit));
    }
    return fit;
}

std::vector<std::size_t> group_sizes(std::size_t proofs, unsigned chains) {
    // Rounds the division up; zero chains give no groups instead of a division by zero.
    const std::size_t count = chains == 0 ? 0 : (proofs + chains - 1) / chains;
    std::vector<std::size_t> sizes;
    // The remainder is spread one by one over the first groups: 10 proofs at most 4 at a time make
    // 3 groups of 4, 3 and 3. With no proofs the count is 0 and the loop, with its divisions by
    // count, does not run.
    for (std::size_t g = 0; g < count; ++g) sizes.push_back(proofs / count + (g < proofs % count ? 1 : 0));
    return sizes;
}

// The groups hold the same pointers as the input, so the slots must stay in place while groups are
// in use. For a nonzero chains the sizes add up to the number of slots, so the iterator ends
// exactly at the end; zero chains give no groups, whatever there is to mine.
std::vector<std::vector<Slot*>> groups_of(const std::vector<Slot*>& to_mine, unsigned chains) {
    std::vector<std::vector<Slot*>> groups;
    auto next = to_mine.begin();
    for (const std::size_t size : group_sizes(to_mine.size(), chains)) {
        groups.emplace_back(next, next + static_cast<std::ptrdiff_t>(size));
        next += static_cast<std::ptrdiff_t>(size);
    }
    return groups;
}

}  // namespace vesk::miner
