// A batch folder: the names of its files, the plan of a run over it, the survey of its slots
// with the checks that every proof comes out distinct, and what the run's writes must know of
// the slots' files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keys.hpp"
#include "effort/params.hpp"
#include "miner/outputs.hpp"
#include "miner/report.hpp"
#include "platform/files.hpp"

namespace vesk::miner {

// The files of a batch folder: proof i's identity and proof, and the combined file.
std::string identity_name(std::uint64_t i);  // "id-{i}.json"
std::string proof_name(std::uint64_t i);     // "proof-{i}.bin"
inline constexpr std::string_view COMBINED_NAME = "proofs.b64";

// What a batch run is asked for: the proofs' epoch and parameters, how many proofs (slots 1 to
// count), and at most how many of them are mined side by side.
struct BatchPlan {
    std::uint64_t epoch = 0;
    EffortParams params{};
    std::uint64_t count = 0;
    unsigned chains = 1;
};

// The folder taken for this run until the hold goes: two batches writing one folder would mix
// their proofs. "another batch is writing to {dir}; wait for it to end or choose another
// --out-dir", or a hold file of another kind refused by name, or the system's error.
std::expected<platform::FolderHold, Error> hold_folder(const std::filesystem::path& dir);

// One proof of the batch: its files, its key (none yet when it has no identity file: one is
// made right before its proof is mined), what was found at its proof path and, when this run's
// proof is already in place, its text.
struct Slot {
    std::uint64_t i;
    std::filesystem::path identity_path;
    std::filesystem::path proof_path;
    std::optional<SecretKey> key;
    Judged judged;
    std::optional<std::string> kept;  // the proof's base64 text, once it is in place
    std::optional<std::string> note;  // why a proof file in place is mined again
};

// A batch folder as the run finds and fills it. The writes' contexts lead to this object: it
// stays where it is made.
class BatchFolder {
public:
    // The folder at `dir`, looked at once for what earlier writes left beside its files.
    explicit BatchFolder(std::filesystem::path dir);
    BatchFolder(const BatchFolder&) = delete;
    BatchFolder& operator=(const BatchFolder&) = delete;

    std::filesystem::path combined_path() const { return dir_ / COMBINED_NAME; }

    // The context of the run's writes: the folder's side names and the notes told so far.
    WriteContext write_context();

    // Every slot as the folder holds it, with nothing written or printed but what earlier writes
    // left aside, put back or named. A slot's proof file is kept when it is this run's proof of
    // the slot's identity and verifies; it is mined when absent, empty or cut short, and mined
    // again (with a note) when it is the same identity's proof of another run or one that does
    // not verify (proofs are deterministic, so the right one can always be made). A proof of
    // another identity (copied, or left by an identity file that was lost) cannot be made again
    // here, and a file that is no proof may be anything: both stop the run, as do a proof file
    // that is the slot's identity file or an earlier slot's file, two identity files of one key
    // (they would give the same proof twice), a combined file that is a slot's file, and a proof
    // file that the write would not be let replace.
    std::expected<void, Error> survey(const BatchPlan& plan);

    std::span<Slot> slots() { return slots_; }

    // Gives a slot that had no identity file a fresh one, written there; or, when a file appeared
    // there meanwhile (another run creating the same file at the same moment, a copy made while
    // this run worked), the key of that file, refused when another slot has it.
    std::expected<void, Error> make_identity(Slot& slot);

    // The context of the write of a slot's proof: a regular file or nothing, and never another
    // slot's file, whatever appeared meanwhile.
    WriteContext proof_write_context(const Slot& slot);
    // Notes the slot's proof file once it is written.
    void record_proof(const Slot& slot);
    // The context of the combined file's write: never any slot's file.
    WriteContext combined_write_context();

private:
    std::expected<Slot, Error> survey_slot(std::uint64_t i, const BatchPlan& plan);
    // What is at the slot's proof path, once it is there and is no other slot's file.
    std::expected<void, Error> look_at_proof(Slot& slot, const BatchPlan& plan);
    std::expected<void, Error> check_distinct();
    void add_files(const Slot& slot);

    std::filesystem::path dir_;
    platform::SideNames side_names_;
    std::set<std::filesystem::path> told_;
    std::vector<Slot> slots_;
    // The files of the slots looked at so far, by identity: each proof's, then its identity's,
    // the first name of a file kept.
    std::map<platform::FileId, std::filesystem::path> files_;
    // The slot of each key in use, by its public key.
    std::map<KeyBytes, const Slot*> keys_;
};

// How many proofs are mined side by side: at most the plan's, no more than there are to mine
// or than are worth it on this machine's kernel, and no more than memory holds, with a note
// when memory is what limits them.
unsigned chains_for(const BatchPlan& plan, std::size_t to_mine);

// The sizes of the groups in which `proofs` proofs are mined at most `chains` at a time: as few
// groups as that allows, their sizes differing by one at most, larger ones first (10 proofs 8 at
// a time go 5 and 5; 3 at a time 3, 3, 2 and 2).
std::vector<std::size_t> group_sizes(std::size_t proofs, unsigned chains);

// The slots to mine in the groups of group_sizes, in proof order.
std::vector<std::vector<Slot*>> groups_of(const std::vector<Slot*>& to_mine, unsigned chains);

}  // namespace vesk::miner
