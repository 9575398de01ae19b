/*
 * Computes label, Merkle leaf and Merkle node hashes by handing raw 32-byte rows to BLAKE3 kernels
 * picked at run time. Bulk calls (prefixes, leaves, nodes) share one batching template and differ
 * only in key, input rows and kernel function. A label chain runs either one label at a time
 * through LabelHasher, or several chains abreast through LaneKernel and LabelSteps, which keep the
 * function table of the kernel they were made from. The split node hash skips the batching and
 * relies on both halves using the same kernel.
 */
#include "crypto/fixed_hash.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/blake3/blake3.hpp"
#include "crypto/blake3/kernels.hpp"

namespace vesk {

namespace {
// Spans of these types are walked below as packed 32-byte rows, so padding in either would shift
// every row after the first.
static_assert(sizeof(LabelPrefix) == 32 && sizeof(Hash32) == 32);

// Runs run(fns, first, in, out) over `count` items, each of IN_ROWS 32-byte input rows and one
// 32-byte output row, `first` being the item's position: full batches on the widest kernel; a
// tail of at least a quarter of its width padded into one more batch through scratch rows
// (cheaper than one lane at a time); a smaller tail one by one on the portable kernel.
template <std::size_t IN_ROWS, class Run>
void over_lanes(std::size_t count, const std::uint8_t* in, std::uint8_t* out, Run run) {
    constexpr std::size_t IN = 32 * IN_ROWS, OUT = 32;
    const blake3::Kernel& wide = *blake3::usable_kernels().front();
    const blake3::Kernel& single = *blake3::usable_kernels().back();
    std::size_t done = 0;
    for (; count - done >= wide.lanes; done += wide.lanes) run(*wide.fns, done, in + IN * done, out + OUT * done);
    const std::size_t tail = count - done;
    // With 16 lanes and 37 items, two full batches cover 32; the tail of 5 gives 4 * 5 >= 16 and
    // is padded. A tail of 3 gives 12 and goes one by one.
    if (tail > 0 && 4 * tail >= wide.lanes) {
        // The extra byte keeps the array from having size zero when IN_ROWS is 0.
        std::uint8_t in_rows[blake3::MAX_LANES * IN + 1] = {};
        std::uint8_t out_rows[blake3::MAX_LANES * OUT];
        // Without input rows `in` may be null, so the copy is skipped.
        if (IN > 0) std::memcpy(in_rows, in + IN * done, IN * tail);
        // The kernel fills all its lanes, so it writes to scratch; writing straight to `out` would
        // run past its end. Only the tail's rows are copied back.
        run(*wide.fns, done, in_rows, out_rows);
        std::memcpy(out + OUT * done, out_rows, OUT * tail);
        return;
    }
    for (; done < count; ++done) run(*single.fns, done, in + IN * done, out + OUT * done);
}

std::uint8_t* bytes(void* p) { return static_cast<std::uint8_t*>(p); }
const std::uint8_t* bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }

std::string describe_kernels() {
    const blake3::Kernel* widest = blake3::usable_kernels().front();
    return std::string(widest->name) + " x" + std::to_string(widest->lanes) + ", scalar chain";
}
}  // namespace

LabelHasher::LabelHasher(const Hash32& seed) : key_(blake3::label_key()), seed_(blake3::load_words8(seed.data())) {}

Label LabelHasher::zero() const {
    Label out;
    blake3::label_zero(key_.data(), seed_.data(), out.data());
    return out;
}

void LabelHasher::prefixes(std::uint64_t first, std::span<LabelPrefix> out) const {
    // Prefixes take no input rows: each lane's label index follows from first + k alone.
    over_lanes<0>(out.size(), nullptr, bytes(out.data()),
                  [&](const blake3::KernelFns& fns, std::size_t k, const std::uint8_t*, std::uint8_t* o) {
                      fns.label_prefixes(key_.data(), seed_.data(), first + k, o);
                  });
}

Label LabelHasher::finish(const LabelPrefix& prefix, const Label& prev, const Label& antecedent) const {
    Label out;
    blake3::label_finish(bytes(prefix.state.data()), prev.data(), antecedent.data(), out.data());
    return out;
}

static_assert(sizeof(LabelParents) == 64);

void LaneKernel::finish(const LabelPrefix* prefixes, const LabelParents* parents, Label* out) const {
    fns_->label_finishes(bytes(prefixes), bytes(parents), bytes(out));
}

std::span<const LaneKernel> lane_kernels() {
    // Built once and kept for the life of the program, so the returned span stays valid.
    static const std::vector<LaneKernel> kernels = [] {
        std::vector<LaneKernel> list;
        for (const blake3::Kernel* k : blake3::usable_kernels())
            list.emplace_back(k->name, k->lanes, k->fns->step_chains, k->fns);
        return list;
    }();
    return kernels;
}

LabelSteps::LabelSteps(const LaneKernel& kernel, std::span<const Hash32> seeds, std::uint64_t first)
    : fns_(kernel.fns_), half_(kernel.step_chains()) {
    static_assert(STATE_WORDS == blake3::STEP_STATE_WORDS && 2 * MAX_CHAINS == blake3::MAX_LANES);
    std::copy_n(blake3::label_key().begin(), 8, state_.begin() + blake3::STEP_LABEL_KEY);
    std::copy_n(blake3::leaf_key().begin(), 8, state_.begin() + blake3::STEP_LEAF_KEY);
    // Lanes without a chain still read and write, so every lane starts on valid dummy rows. With
    // half_ = 8 and 3 seeds, lanes 0-2 and 8-10 get real rows from set_rows; the rest stay on
    // zero_ and sink_.
    in_.fill(zero_.data());
    out_.fill(sink_.data());
    std::array<const std::uint8_t*, 2 * MAX_CHAINS> seed_rows;
    seed_rows.fill(zero_.data());
    // Both lanes of a chain, c and c + half_, start from the same seed.
    for (std::size_t c = 0; c < seeds.size(); ++c) seed_rows[c] = seed_rows[c + half_] = seeds[c].data();
    fns_->label_steps_start(state_.data(), seed_rows.data(), first);
}

void LabelSteps::step(std::uint64_t i) { fns_->label_steps(state_.data(), i, in_.data(), out_.data()); }

void leaf_hashes(std::uint64_t first_index, std::span<const Label> labels, std::span<Hash32> out) {
    const blake3::Words8& key = blake3::leaf_key();
    over_lanes<1>(labels.size(), bytes(labels.data()), bytes(out.data()),
                  [&](const blake3::KernelFns& fns, std::size_t k, const std::uint8_t* in, std::uint8_t* o) {
                      fns.leaves(key.data(), first_index + k, in, o);
                  });
}

void node_hashes(std::span<const Hash32> children, std::span<Hash32> parents) {
    // Each batch reads all its children before it writes its parents, and parent m never lies
    // above child 2m, so a level may be folded in place.
    const blake3::Words8& key = blake3::node_key();
    // The position goes unused, as a node hash covers no index. In place with 16 lanes, the second
    // batch reads children 32 to 63 and writes parents 16 to 31, over children already consumed.
    over_lanes<2>(parents.size(), bytes(children.data()), bytes(parents.data()),
                  [&](const blake3::KernelFns& fns, std::size_t, const std::uint8_t* in, std::uint8_t* o) {
                      fns.nodes(key.data(), in, o);
                  });
}

std::size_t hash_lanes() { return blake3::usable_kernels().front()->lanes; }

// Room for eight 32-bit words per lane at the widest kernel, so nodes_begin fits whichever kernel
// is picked.
static_assert(sizeof(NodeMiddles::words) == 8 * sizeof(std::uint32_t) * blake3::MAX_LANES);

void node_hashes_begin(std::span<const Hash32> children, NodeMiddles& middles) {
    const blake3::Kernel& wide = *blake3::usable_kernels().front();
    wide.fns->nodes_begin(blake3::node_key().data(), bytes(children.data()), middles.words.data());
}

void node_hashes_end(std::span<const Hash32> children, const NodeMiddles& middles, std::span<Hash32> parents) {
    const blake3::Kernel& wide = *blake3::usable_kernels().front();
    // Runs one full batch with no padding, so the spans must hold exactly the sizes the header
    // gives; they are not checked here.
    wide.fns->nodes_end(middles.words.data(), bytes(children.data()), bytes(parents.data()));
}

std::string_view hash_kernel_description() {
    // Static because the caller gets only a view into this string.
    static const std::string text = describe_kernels();
    return text;
}

}  // namespace vesk
