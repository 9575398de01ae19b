// Folding labels into the stored levels of their Merkle tree in small batches, as they are made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/fixed_hash.hpp"
#include "crypto/merkle.hpp"

namespace vesk::detail {

// Hashes per slice of the label loop's side work (leaf or node batches, prefix runs): one call of
// the widest kernel, or 16 on a single lane.
inline std::uint64_t side_batch() {
    const std::size_t lanes = hash_lanes();
    return lanes >= 8 ? lanes : 16;
}

// Leaf hashes of finished labels and node hashes of levels as far as their children exist,
// made in batches. Levels the top leaves out pass through small rings and are dropped once
// folded; the levels above them go into the top.
class TreeFold {
public:
    // How much one call of work() makes.
    enum class Slice {
        // One call of the widest kernel: batches of its lanes (16 on a single lane), and on 8
        // lanes a node batch in two halves of one compression each, by two calls. For one chain,
        // whose label waits on its load while a slice runs: on AVX2 the two compressions of a
        // whole node batch took longer than the load, and no slice is to take longer than that.
        KernelCall,
        // Batches of 16 whole. For chains side by side, whose slices together outlast their
        // loads anyway: on AVX2 the halves' extra calls made 8 proofs about 8% slower.
        Batch16,
    };
    // Fills `top` over the labels at `labels`, top.leaf_count() of them; top.levels_left_out() <= MAX_LOW.
    TreeFold(const Label* labels, MerkleTop& top, Slice slice = Slice::KernelCall);

    // At most one batch of work whose inputs exist, labels below `finished` being final; false
    // when there was none.
    bool work(std::uint64_t finished) {
        if (pending_ != 0) return end_pending();
        if (made_[0] + batch_ <= finished) candidates_ |= 1;
        while (candidates_ != 0) {
            const unsigned j = static_cast<unsigned>(__builtin_ctzll(candidates_));
            if (batch(j, finished, true)) return true;
            candidates_ &= candidates_ - 1;
        }
        return false;
    }
    // Everything still to do, every label being final; the top is complete afterwards.
    void finish();

    // Leaves made by the caller, in order, in place of work()'s own: where the next one goes
    // (folding nodes first while its level has no room), then leaf_made() once it is there.
    // work_nodes() makes at most one batch of nodes over the leaves made so far; finish()
    // makes the leaves not given.
    Hash32* leaf_slot() {
        if (low_ > 0 && made_[0] - 2 * made_[1] >= RING) make_room();
        return slot(0, made_[0]);
    }
    void leaf_made() {
        ++made_[0];
        if (height_ > 0) candidates_ |= 2;
    }
    bool work_nodes() { return work(made_[0]); }

    static constexpr unsigned MAX_LOW = 8;

private:
    static constexpr std::uint64_t RING = 64;  // hashes a dropped level holds at once

    // Makes the next hashes of level j, a whole batch when `whole` (else as many as can be made
    // in one go, at most a batch); false when none can be made now.
    bool batch(unsigned j, std::uint64_t finished, bool whole);
    // Counts `count` more hashes made at level j.
    void made(unsigned j, std::uint64_t count);
    // Makes the second half of the node batch begun at level pending_.
    bool end_pending();
    void make_room();
    Hash32* slot(unsigned j, std::uint64_t k) {
        return j < low_ ? &rings_[j][k % RING] : &top_.level(j)[static_cast<std::size_t>(k)];
    }

    const Label* labels_;
    MerkleTop& top_;
    unsigned low_;
    unsigned height_;
    std::uint64_t batch_;                      // leaves or parents per batch
    bool halves_;                              // node batches made in two halves
    unsigned pending_ = 0;                     // the level of a node batch half made, or 0
    NodeMiddles middles_;                      // its hashes halfway
    std::uint64_t candidates_ = 0;             // bit j: level j may have a batch to make
    std::array<std::uint64_t, 64> made_{};     // hashes made so far at each level
    std::array<std::array<Hash32, RING>, MAX_LOW> rings_;
};

}  // namespace vesk::detail
