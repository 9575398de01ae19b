#include <sodium.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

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

// The key of proof i: the identity file's when there is one, else a fresh one written there.
// The creation is exclusive; a run that loses it to another run creating the same file at the
// same moment loads the winner's file.
std::expected<SecretKey, Error> identity_for(const std::filesystem::path& path) {
    if (platform::path_exists(path)) return load_identity(path);
    SecretKey key = SecretKey::generate();
    auto written = write_new_identity(path, key);
    if (written) return key;
    if (written.error() == std::errc::file_exists) return load_identity(path);
    return std::unexpected(file_error("writing", path, written.error()));
}

Error refuse_identity_file(const std::filesystem::path& path) {
    return Error(fmt::format("{} is an identity file; refusing to overwrite it", platform::display_path(path)));
}

// The bytes of the proof file already at `path`. Only a regular file is read: a pipe or a device
// there could keep the run waiting for ever.
std::expected<Bytes, Error> read_existing_proof(const std::filesystem::path& path) {
    auto reader = platform::FileReader::open_regular(path);
    std::expected<Bytes, std::error_code> bytes = reader ? read_proof(*reader) : std::unexpected(reader.error());
    if (bytes) return std::move(*bytes);
    if (bytes.error() == platform::not_regular_file())
        return std::unexpected(Error(fmt::format("{} is not a regular file", platform::display_path(path))));
    return std::unexpected(Error(bytes.error().message()));
}

// The note for a kept proof whose epoch, label count, challenge count or version is not this
// run's ("note: proof-1.bin was mined for epoch 1, not 2; kept as it is"); nothing when all match.
std::optional<std::string> mismatch_note(const Proof& proof, std::uint64_t i, std::uint64_t epoch,
                                         const EffortParams& params) {
    std::string differences;
    auto differ = [&](std::string text) { differences += (differences.empty() ? "" : "; ") + text; };
    if (proof.epoch != epoch) differ(fmt::format("for epoch {}, not {}", proof.epoch, epoch));
    if (proof.n_labels != params.n_labels) differ(fmt::format("with {} labels, not {}", proof.n_labels, params.n_labels));
    if (proof.challenges != params.challenges)
        differ(fmt::format("with {} challenges, not {}", proof.challenges, params.challenges));
    if (proof.version != PROOF_VERSION) differ(fmt::format("as version {}, not {}", proof.version, PROOF_VERSION));
    if (differences.empty()) return std::nullopt;
    return fmt::format("note: proof-{}.bin was mined {}; kept as it is", i, differences);
}

// Mines, verifies and writes one proof; returns the bytes written. The dataset is released
// before this returns.
std::expected<Bytes, Error> mine_and_write(const SecretKey& key, std::uint64_t epoch, const EffortParams& params,
                                           std::uint64_t i, std::uint64_t count,
                                           const std::filesystem::path& proof_path) {
    auto mined = mine_proof(key, epoch, params, batch_progress_label(i, count),
                            [](std::chrono::steady_clock::duration d) { return "done in " + format_duration(d); });
    if (!mined) return std::unexpected(std::move(mined.error()));
    const Proof& proof = mined->result.proof;
    if (auto beta = verify(proof); !beta) return std::unexpected(engine_error(beta.error()));
    Bytes bytes = proof.to_bytes();
    if (auto written = platform::replace_file(proof_path, bytes); !written)
        return std::unexpected(file_error("writing", proof_path, written.error()));
    return bytes;
}

// Proof i's key and, when its proof file is kept, the file's bytes: the identity loaded or
// written, then a proof file already in place kept when it decodes ("already mined" line and any
// note); otherwise it is mined again, unless it is someone's identity file.
struct ProofStart {
    SecretKey key;
    std::optional<Bytes> kept;
};
std::expected<ProofStart, Error> start_proof(std::uint64_t i, std::uint64_t count, std::uint64_t epoch,
                                             const EffortParams& params, const std::filesystem::path& identity_path,
                                             const std::filesystem::path& proof_path) {
    auto key = identity_for(identity_path);
    if (!key) return std::unexpected(std::move(key.error()));
    // A proof path that leads to the identity file would replace the secret key with a proof.
    if (platform::same_file(proof_path, identity_path))
        return std::unexpected(Error(fmt::format("{} is the identity file; refusing to overwrite it",
                                                 platform::display_path(proof_path))));
    ProofStart start{std::move(*key), std::nullopt};
    if (platform::path_exists(proof_path)) {
        auto existing = read_existing_proof(proof_path);
        if (!existing) return std::unexpected(std::move(existing.error()));
        if (auto proof = Proof::from_bytes(*existing)) {
            print_line(fmt::format("  [{}/{}] proof-{}.bin already mined, keeping it", i, count, i));
            if (auto note = mismatch_note(*proof, i, epoch, params)) platform::write_stderr(*note + "\n");
            start.kept = std::move(*existing);
        } else if (is_identity_file(proof_path)) {
            return std::unexpected(refuse_identity_file(proof_path));
        }
    }
    return start;
}

// A proof of a group that needs mining.
struct GroupMember {
    std::uint64_t i;
    SecretKey key;
    std::filesystem::path proof_path;
};

// Mines a group's proofs side by side under one bar, then verifies and writes them in proof
// order, putting their base64 texts in `entries`; at a failure the proofs before it are written.
std::expected<void, Error> mine_group(const std::vector<GroupMember>& group, std::uint64_t epoch,
                                      const EffortParams& params, std::uint64_t count,
                                      std::vector<std::string>& entries) {
    std::vector<SecretKey> keys;
    std::vector<std::uint64_t> numbers;
    for (const GroupMember& m : group) {
        keys.push_back(m.key);
        numbers.push_back(m.i);
    }
    ProgressBar bar(params.n_labels, batch_group_progress_label(numbers, count));
    const auto start = std::chrono::steady_clock::now();
    std::expected<std::vector<ProveResult>, EffortError> made;
    try {
        made = prove_side_by_side(keys, epoch, params, [&bar](std::uint64_t position) { bar.set_position(position); });
    } catch (const platform::AllocationFailure&) {
        return std::unexpected(memory_failure(params.n_labels));
    }
    if (!made) return std::unexpected(engine_error(made.error()));
    bar.finish("done in " + format_duration(std::chrono::steady_clock::now() - start));
    for (std::size_t k = 0; k < group.size(); ++k) {
        const Proof& proof = (*made)[k].proof;
        if (auto beta = verify(proof); !beta) return std::unexpected(engine_error(beta.error()));
        Bytes bytes = proof.to_bytes();
        const auto& path = group[k].proof_path;
        if (auto written = platform::replace_file(path, bytes); !written)
            return std::unexpected(file_error("writing", path, written.error()));
        entries[group[k].i - 1] = base64(bytes);
    }
    return {};
}

}  // namespace

Outcome run_batch(const Batch& args) {
    if (args.count == 0) return std::unexpected(Error("--count must be at least 1"));
    if (args.count > 10) print_line("note: the launch campaign accepts at most 10 proofs per wallet");

    if (auto created = platform::create_directories(args.out_dir); !created)
        return std::unexpected(file_error("creating", args.out_dir, created.error()));
    auto n_labels = parse_memory(args.mem);
    if (!n_labels) return std::unexpected(std::move(n_labels.error()));
    const auto combined_path = args.out_dir / "proofs.b64";
    if (is_identity_file(combined_path)) return std::unexpected(refuse_identity_file(combined_path));

    print_line("VESK v2 MINER · CORVI BATCH");
    print_line(report_line("proofs", fmt::format("{}", args.count)));
    print_line(report_line("epoch", fmt::format("{}", args.epoch)));
    print_line(report_line("dataset", fmt::format("{} labels ({} MiB) each", *n_labels, size_in_mib(*n_labels))));
    print_line(report_line("challenges", fmt::format("{}", args.challenges)));
    print_line("");

    const EffortParams params{*n_labels, args.challenges};
    // Side by side: the parameters and the memory for the chains are checked before any identity
    // is written; fewer chains than asked for run where memory holds no more.
    unsigned chains = args.interleave.value;
    if (chains > 1) {
        if (auto invalid = check_params(params.n_labels, params.challenges); !invalid)
            return std::unexpected(engine_error(invalid.error()));
        if (auto refused = check_memory(params.n_labels); !refused) return std::unexpected(std::move(refused.error()));
        if (const unsigned fit = datasets_that_fit(params.n_labels, chains); fit < chains) {
            platform::write_stderr(fmt::format(
                "note: memory holds {} datasets side by side, not {}; mining at most {} at a time\n", fit, chains, fit));
            chains = fit;
        }
        // The proofs spread evenly over the groups: 10 proofs 8 at a time go 5 and 5.
        const std::uint64_t groups = (args.count + chains - 1) / chains;
        chains = static_cast<unsigned>((args.count + groups - 1) / groups);
    }
    std::vector<std::string> entries;
    if (chains > 1) {
        entries.resize(args.count);
        std::vector<GroupMember> group;
        for (std::uint64_t i = 1; i <= args.count; ++i) {
            const auto identity_path = args.out_dir / fmt::format("id-{}.json", i);
            const auto proof_path = args.out_dir / fmt::format("proof-{}.bin", i);
            auto start = start_proof(i, args.count, args.epoch, params, identity_path, proof_path);
            if (!start) return std::unexpected(std::move(start.error()));
            if (start->kept)
                entries[i - 1] = base64(*start->kept);
            else
                group.push_back(GroupMember{i, std::move(start->key), proof_path});
            if (!group.empty() && (group.size() == chains || i == args.count)) {
                if (auto mined = mine_group(group, args.epoch, params, args.count, entries); !mined)
                    return std::unexpected(std::move(mined.error()));
                group.clear();
            }
        }
    }
    if (chains == 1) entries.reserve(args.count);
    for (std::uint64_t i = 1; chains == 1 && i <= args.count; ++i) {
        const auto identity_path = args.out_dir / fmt::format("id-{}.json", i);
        const auto proof_path = args.out_dir / fmt::format("proof-{}.bin", i);

        auto start = start_proof(i, args.count, args.epoch, params, identity_path, proof_path);
        if (!start) return std::unexpected(std::move(start.error()));
        std::optional<Bytes> bytes = std::move(start->kept);
        if (!bytes) {
            auto mined = mine_and_write(start->key, args.epoch, params, i, args.count, proof_path);
            if (!mined) return std::unexpected(std::move(mined.error()));
            bytes = std::move(*mined);
        }
        entries.push_back(base64(*bytes));
    }

    std::string combined;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k > 0) combined += "\n\n";
        combined += entries[k];
    }
    if (auto written = platform::replace_file(combined_path, as_bytes(combined)); !written)
        return std::unexpected(file_error("writing", combined_path, written.error()));

    print_line("");
    print_line(report_line("BATCH COMPLETE", fmt::format("{} proofs", args.count), BATCH_WIDTH));
    print_line(report_line("combined file", platform::display_path(combined_path), BATCH_WIDTH));
    print_line("");
    print_line("Paste the entire contents of proofs.b64 into the dashboard at");
    print_line(VESK_DASHBOARD_URL "/dashboard; it accepts several proofs in one submission.");
    return {};
}

}  // namespace vesk::miner
