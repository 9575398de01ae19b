// Several datasets labelled and committed in lockstep on one thread: per label index, the
// antecedent loads of every chain are started together, each chain's side work runs in their
// shadow, and the chains' labels are finished side by side in the lanes of one kernel.
#include "effort/label_lanes.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "crypto/fixed_hash.hpp"
#include "effort/fault.hpp"
#include "effort/label_loop.hpp"
#include "effort/params.hpp"
#include "effort/tree_fold.hpp"

namespace vesk {

namespace {

constexpr std::size_t MAX = MAX_SIDE_BY_SIDE;
// As in the single-chain loop; a chain's prefixes are between one and three runs ahead.
constexpr std::uint64_t RUN = detail::PREFIX_RUN, RING = detail::PREFIX_RING;

// The prefixes of label s of every chain sit side by side in slot s % RING, padded to the
// widest kernel, so that a lane batch reads its chains' prefixes in one row block.
using PrefixRing = std::array<std::array<LabelPrefix, MAX>, RING>;

// The chains rounded up to whole lane batches of `kernel`.
std::size_t padded_chains(std::size_t count, const LaneKernel& kernel) {
    const std::size_t lanes = kernel.lanes();
    return (count + lanes - 1) / lanes * lanes;
}

// Stops on what every caller has ruled out: a label count that is no valid one, no chains, or
// more than the widest lane batch holds once the last batch is padded.
void check_chains(std::size_t count, std::uint64_t n_labels, const LaneKernel& kernel) {
    if (!valid_label_count(n_labels)) internal_fault("validated power of two");
    if (count == 0 || count > MAX) internal_fault("chain count in range");
    if (padded_chains(count, kernel) > MAX) internal_fault("chain count in range");
}

// A dataset for each of `count` chains, every array reserved before label 0: those in `reuse`
// first, the spare ones released before any new one is asked for.
std::vector<Dataset> reserve_datasets(std::size_t count, std::uint64_t n_labels, std::vector<Dataset> reuse) {
    if (reuse.size() > count) reuse.resize(count);
    std::vector<Dataset> datasets;
    datasets.reserve(count);
    for (std::size_t c = 0; c < count; ++c)
        datasets.push_back(c < reuse.size() ? detail::reserve_dataset(n_labels, std::move(reuse[c]))
                                            : detail::reserve_dataset(n_labels));
    return datasets;
}

// The chains in groups of kernel.step_chains(), each group's labels made by packed steps that
// also make the leaves and the next prefixes. The groups take turns: a group starts the loads
// of its next antecedents right after its step, and they come while the other groups step.
// Between turns, one chain (round robin) folds a batch of tree nodes.
void fill_in_packed_steps(std::span<const Hash32> seeds, std::uint64_t n_labels, const Progress& progress,
                          const LaneKernel& kernel, std::vector<Dataset>& datasets) {
    const std::size_t count = seeds.size(), per = kernel.step_chains();
    const std::size_t groups = (count + per - 1) / per;
    std::vector<detail::TreeFold> folds;
    folds.reserve(count);
    std::array<Label*, MAX> out{};
    for (std::size_t c = 0; c < count; ++c) {
        folds.emplace_back(datasets[c].labels.data(), datasets[c].tree, detail::TreeFold::Slice::Batch16);
        out[c] = datasets[c].labels.data();
        out[c][0] = LabelHasher(seeds[c]).zero();
    }
    std::deque<LabelSteps> steps;
    for (std::size_t g = 0; g < groups; ++g)
        steps.emplace_back(kernel, seeds.subspan(g * per, std::min(per, count - g * per)), 1);

    detail::DivisorRing divisors;
    std::array<const Label*, MAX> antecedent{};
    // Group g's antecedents of label i, their loads started.
    const auto load = [&](std::size_t g, std::uint64_t i) {
        divisors.keep_ahead(i);
        const Divisor& divisor = divisors[i];
        for (std::size_t c = g * per, end = std::min(count, c + per); c < end; ++c) {
            antecedent[c] = out[c] + divisor.mod(read_le64(out[c][i - 1].data()));
            __builtin_prefetch(antecedent[c]);
        }
    };
    std::size_t folding = 0;  // the chain whose tree takes the next batch
    for (std::size_t g = 0; g < groups; ++g) load(g, 1);
    detail::for_each_label_index(n_labels, progress, [&](std::uint64_t i) {
        for (std::size_t g = 0; g < groups; ++g) {
            LabelSteps& group = steps[g];
            const std::size_t first = g * per, end = std::min(count, first + per);
            for (std::size_t c = first; c < end; ++c)
                group.set_rows(c - first, &out[c][i - 1], antecedent[c], &out[c][i], folds[c].leaf_slot());
            group.step(i);
            for (std::size_t c = first; c < end; ++c) folds[c].leaf_made();
            if (i + 1 < n_labels) load(g, i + 1);
            folds[folding].work_nodes();
            folding = folding + 1 == count ? 0 : folding + 1;
        }
    });
    for (detail::TreeFold& fold : folds) fold.finish();
    if (progress) progress(n_labels);
}

// The chains on a kernel without packed steps: while the antecedents load, each chain makes its
// next run of label prefixes into the shared ring when they run short, else folds a slice of its
// tree; then the labels are finished `kernel.lanes()` chains a batch.
void fill_in_lane_batches(std::span<const Hash32> seeds, std::uint64_t n_labels, const Progress& progress,
                          const LaneKernel& kernel, std::vector<Dataset>& datasets) {
    const std::size_t count = seeds.size(), lanes = kernel.lanes();
    const std::size_t padded = padded_chains(count, kernel);
    std::vector<detail::TreeFold> folds;
    std::vector<LabelHasher> hashers;
    folds.reserve(count);
    hashers.reserve(count);
    std::array<Label*, MAX> out{};
    for (std::size_t c = 0; c < count; ++c) {
        folds.emplace_back(datasets[c].labels.data(), datasets[c].tree, detail::TreeFold::Slice::Batch16);
        hashers.emplace_back(seeds[c]);
        out[c] = datasets[c].labels.data();
        out[c][0] = hashers[c].zero();
    }

    const auto ring = std::make_unique<PrefixRing>();  // zeros in the padding lanes
    std::array<std::uint64_t, MAX> prefixes_end{};
    const auto make_prefixes = [&](std::size_t c) {
        const std::uint64_t first = prefixes_end[c];
        std::array<LabelPrefix, RUN> run;
        hashers[c].prefixes(first, run);
        for (std::uint64_t k = 0; k < RUN; ++k) (*ring)[(first + k) % RING][c] = run[k];
        prefixes_end[c] += RUN;
    };
    detail::DivisorRing divisors;
    for (std::size_t c = 0; c < count; ++c) {
        make_prefixes(c);
        make_prefixes(c);
    }

    std::array<LabelParents, MAX> parents{};
    std::array<Label, MAX> made{};
    std::array<const Label*, MAX> antecedent{};
    detail::for_each_label_index(n_labels, progress, [&](std::uint64_t i) {
        // All chains share the index, and so the reciprocal.
        const Divisor& divisor = divisors[i];
        for (std::size_t c = 0; c < count; ++c) {
            antecedent[c] = out[c] + divisor.mod(read_le64(out[c][i - 1].data()));
            __builtin_prefetch(antecedent[c]);
        }
        // Independent of the loads: each chain's slice of side work. A chain's prefixes are
        // refilled a little earlier the higher its number, so that the refills of the chains
        // fall on different labels.
        divisors.keep_ahead(i);
        for (std::size_t c = 0; c < count; ++c) {
            if (prefixes_end[c] - i <= RUN + c)
                make_prefixes(c);
            else
                folds[c].work(i);
        }
        for (std::size_t c = 0; c < count; ++c) parents[c] = {out[c][i - 1], *antecedent[c]};
        const LabelPrefix* prefixes = (*ring)[i % RING].data();
        for (std::size_t b = 0; b < padded; b += lanes) kernel.finish(prefixes + b, parents.data() + b, made.data() + b);
        for (std::size_t c = 0; c < count; ++c) out[c][i] = made[c];
    });
    for (detail::TreeFold& fold : folds) fold.finish();
    if (progress) progress(n_labels);
}

}  // namespace

const LaneKernel& side_by_side_kernel() {
    // The widest kernel, also for fewer chains than it has lanes: measured on an AVX-512 machine,
    // 4 or 8 chains finish sooner in half-empty 16 lanes than in full 8-lane AVX2 batches (the
    // 512-bit rounds have native rotations and twice the registers). Above its width, several
    // batches; without a many-lane kernel, scalar chains one after another.
    return lane_kernels().front();
}

std::size_t widest_side_by_side(const LaneKernel& kernel) {
    return kernel.step_chains() > 0 ? kernel.step_chains() : MAX_SIDE_BY_SIDE;
}

std::vector<Dataset> fill_and_commit_side_by_side(std::span<const Hash32> seeds, std::uint64_t n_labels,
                                                  const Progress& progress, const LaneKernel& kernel,
                                                  std::vector<Dataset> reuse) {
    check_chains(seeds.size(), n_labels, kernel);
    std::vector<Dataset> datasets = reserve_datasets(seeds.size(), n_labels, std::move(reuse));
    if (kernel.step_chains() > 0)
        fill_in_packed_steps(seeds, n_labels, progress, kernel, datasets);
    else
        fill_in_lane_batches(seeds, n_labels, progress, kernel, datasets);
    return datasets;
}

}  // namespace vesk
