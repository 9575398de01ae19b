// Fixed-shape tagged hashes for the hot paths (labels, Merkle leaves and nodes), many at a
// time. Each result equals tagged_hash over the same parts; how it is computed stays inside.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/bytes.hpp"

namespace vesk {

// What label i's hash has absorbed once its seed and index are in: it depends on nothing
// but the seed and i, so it can be made ahead of the sequential chain. Opaque to callers.
struct LabelPrefix {
    std::array<std::uint32_t, 8> state;
};

// Labels under TAG_LABEL with one seed fixed.
class LabelHasher {
public:
    explicit LabelHasher(const Hash32& seed);

    // Label 0: tagged_hash(TAG_LABEL, [seed, LE64(0)]).
    Label zero() const;
    // The prefixes of labels first .. first + out.size() - 1, made side by side.
    void prefixes(std::uint64_t first, std::span<LabelPrefix> out) const;
    // Label i from its prefix, label i - 1 and its antecedent:
    // tagged_hash(TAG_LABEL, [seed, LE64(i), prev, antecedent]). Reads prev and antecedent
    // in place; tuned for latency, as each label waits for the one before.
    Label finish(const LabelPrefix& prefix, const Label& prev, const Label& antecedent) const;

private:
    std::array<std::uint32_t, 8> key_;   // the tag's context key
    std::array<std::uint32_t, 8> seed_;  // the seed as little-endian words
};

// The two parents of a label, as the side-by-side finish reads them: label i - 1, then label i's
// antecedent.
struct LabelParents {
    Label prev;
    Label antecedent;
};

namespace blake3 {
struct KernelFns;
}

// A kernel that finishes one label of each of several independent chains at once, one chain a
// lane (each chain with its own seed, all at any index).
class LaneKernel {
public:
    LaneKernel(std::string_view name, std::size_t lanes, std::size_t step_chains, const blake3::KernelFns* fns)
        : name_(name), lanes_(lanes), step_chains_(step_chains), fns_(fns) {}
    std::string_view name() const { return name_; }
    std::size_t lanes() const { return lanes_; }
    // The chains one LabelSteps on this kernel carries (half its lanes); 0 where it has none.
    std::size_t step_chains() const { return step_chains_; }
    // out[k] = the label that LabelHasher::finish makes from prefixes[k], parents[k].prev and
    // parents[k].antecedent, for k below lanes(); every array holds lanes() entries.
    void finish(const LabelPrefix* prefixes, const LabelParents* parents, Label* out) const;

private:
    friend class LabelSteps;
    std::string_view name_;
    std::size_t lanes_;
    std::size_t step_chains_;
    const blake3::KernelFns* fns_;
};

// Label steps of several chains at one index, packed into the lanes of a LaneKernel: half the
// lanes carry the chains' labels, the other half work beside them. A step makes label i of
// every chain, the leaf hash of label i - 1 (leaf_hash(i - 1, label i - 1)) and, kept inside
// for the next step, the prefix of label i + 1: two compressions in all.
class LabelSteps {
public:
    static constexpr std::size_t MAX_CHAINS = 8;

    // The chains of `seeds` (1 to kernel.step_chains() of them), their first step at label `first`.
    LabelSteps(const LaneKernel& kernel, std::span<const Hash32> seeds, std::uint64_t first);
    LabelSteps(const LabelSteps&) = delete;
    LabelSteps& operator=(const LabelSteps&) = delete;

    // Chain c's rows for the next step: label i - 1 and label i's antecedent to read, and where
    // label i and the leaf hash of label i - 1 go. Kept until set again.
    void set_rows(std::size_t c, const Label* prev, const Label* antecedent, Label* label, Hash32* leaf) {
        in_[c] = prev->data();
        in_[c + half_] = antecedent->data();
        out_[c] = label->data();
        out_[c + half_] = leaf->data();
    }
    // Step i >= 1 (the first `first`, then one after another) over the rows set.
    void step(std::uint64_t i);

private:
    static constexpr std::size_t STATE_WORDS = 16 + 2 * 8 * 2 * MAX_CHAINS;

    alignas(64) std::array<std::uint32_t, STATE_WORDS> state_;
    const blake3::KernelFns* fns_;
    std::size_t half_;
    std::array<const std::uint8_t*, 2 * MAX_CHAINS> in_;
    std::array<std::uint8_t*, 2 * MAX_CHAINS> out_;
    Label zero_{};  // read and written by the lanes of no chain
    Label sink_{};
};

// The lane kernels this CPU runs, widest first; the last is the portable one of a single lane.
std::span<const LaneKernel> lane_kernels();

// out[k] = leaf_hash(first_index + k, labels[k]); out.size() == labels.size().
void leaf_hashes(std::uint64_t first_index, std::span<const Label> labels, std::span<Hash32> out);
// parents[m] = node_hash(children[2m], children[2m + 1]); children.size() == 2 * parents.size().
// parents may be the front of children's own storage (a level folded in place).
void node_hashes(std::span<const Hash32> children, std::span<Hash32> parents);

// The lanes of the kernel that leaf_hashes and node_hashes run on here (the widest): their
// batches are cheapest in multiples of it.
std::size_t hash_lanes();

// node_hashes of exactly hash_lanes() parents (2 * hash_lanes() children) in two calls of one
// compression each, for a caller that spreads the work out: begin leaves the hashes halfway in
// `middles`, end reads the same children again and writes the parents.
struct NodeMiddles {
    std::array<std::uint32_t, 8 * 16> words;
};
void node_hashes_begin(std::span<const Hash32> children, NodeMiddles& middles);
void node_hashes_end(std::span<const Hash32> children, const NodeMiddles& middles, std::span<Hash32> parents);

// The kernels this CPU runs these hashes on, e.g. "avx512 x16, scalar chain".
std::string_view hash_kernel_description();

}  // namespace vesk
