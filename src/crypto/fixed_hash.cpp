#include "crypto/fixed_hash.hpp"

#include <string>

#include "crypto/blake3/blake3.hpp"
#include "crypto/blake3/kernels.hpp"

namespace vesk {

namespace {
static_assert(sizeof(LabelPrefix) == 32 && sizeof(Hash32) == 32);

// Runs job(fns, done) over count items: as many full batches as fit on the widest kernel,
// the rest on narrower ones, down to the portable one of a single lane.
template <class Job>
void over_lanes(std::size_t count, Job job) {
    std::size_t done = 0;
    for (const blake3::Kernel* kernel : blake3::usable_kernels())
        for (; count - done >= kernel->lanes; done += kernel->lanes) job(*kernel->fns, done);
}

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
    over_lanes(out.size(), [&](const blake3::KernelFns& fns, std::size_t done) {
        fns.label_prefixes(key_.data(), seed_.data(), first + done, out[done].state.data());
    });
}

Label LabelHasher::finish(const LabelPrefix& prefix, const Label& prev, const Label& antecedent) const {
    Label out;
    blake3::label_finish(prefix.state.data(), prev.data(), antecedent.data(), out.data());
    return out;
}

void leaf_hashes(std::uint64_t first_index, std::span<const Label> labels, std::span<Hash32> out) {
    const blake3::Words8& key = blake3::leaf_key();
    over_lanes(labels.size(), [&](const blake3::KernelFns& fns, std::size_t done) {
        fns.leaves(key.data(), first_index + done, labels[done].data(), out[done].data());
    });
}

void node_hashes(std::span<const Hash32> children, std::span<Hash32> parents) {
    // Each batch reads all its children before it writes its parents, and parent m never lies
    // above child 2m, so a level may be folded in place.
    const blake3::Words8& key = blake3::node_key();
    over_lanes(parents.size(), [&](const blake3::KernelFns& fns, std::size_t done) {
        fns.nodes(key.data(), children[2 * done].data(), parents[done].data());
    });
}

std::string_view hash_kernels() {
    static const std::string text = describe_kernels();
    return text;
}

}  // namespace vesk
