#include "effort/tree_fold.hpp"

#include <algorithm>

#include "crypto/fixed_hash.hpp"
#include "effort/fault.hpp"

namespace vesk::detail {

TreeFold::TreeFold(const Label* labels, MerkleTop& top, Slice slice)
    : labels_(labels),
      top_(top),
      low_(top.levels_left_out()),
      height_(top.height()),
      batch_(slice == Slice::KernelCall ? side_batch() : 16),
      halves_(slice == Slice::KernelCall && hash_lanes() == 8) {}

bool TreeFold::batch(unsigned j, std::uint64_t finished, bool whole) {
    std::uint64_t count = (top_.leaf_count() >> j) - made_[j];  // still to make at this level
    if (j == 0) {
        count = std::min(count, finished - made_[0]);
    } else {
        count = std::min(count, (made_[j - 1] - 2 * made_[j]) / 2);
        // Children in a ring are taken only up to its end.
        if (j - 1 < low_) count = std::min(count, (RING - 2 * made_[j] % RING) / 2);
    }
    if (j < low_) {
        // Room in this level's ring: entries not yet folded into level j + 1 stay, and a batch
        // stops at the ring's end.
        count = std::min(count, RING - (made_[j] - 2 * made_[j + 1]));
        count = std::min(count, RING - made_[j] % RING);
    }
    count = std::min(count, batch_);
    if (count == 0 || (whole && count < batch_)) return false;

    const auto size = static_cast<std::size_t>(count);
    if (j == 0) {
        leaf_hashes(made_[0], {labels_ + made_[0], size}, {slot(0, made_[0]), size});
    } else if (halves_ && whole) {
        // A whole batch on the widest kernel: its first half now, the second at the next call.
        node_hashes_begin({slot(j - 1, 2 * made_[j]), 2 * size}, middles_);
        pending_ = j;
        return true;
    } else {
        node_hashes({slot(j - 1, 2 * made_[j]), 2 * size}, {slot(j, made_[j]), size});
    }
    made(j, count);
    return true;
}

void TreeFold::made(unsigned j, std::uint64_t count) {
    made_[j] += count;
    if (j < height_) candidates_ |= std::uint64_t{1} << (j + 1);  // more children above
    if (j > 0) candidates_ |= std::uint64_t{1} << (j - 1);         // room freed below
}

bool TreeFold::end_pending() {
    const unsigned j = pending_;
    pending_ = 0;
    const auto size = static_cast<std::size_t>(batch_);
    node_hashes_end({slot(j - 1, 2 * made_[j]), 2 * size}, middles_, {slot(j, made_[j]), size});
    made(j, batch_);
    return true;
}

void TreeFold::make_room() {
    // A full ring of leaves holds whole batches for level 1, or level 1 waits for room above.
    while (made_[0] - 2 * made_[1] >= RING)
        if (!work_nodes()) internal_fault("tree fold makes room for leaves");
}

void TreeFold::finish() {
    if (pending_ != 0) end_pending();
    const std::uint64_t n = top_.leaf_count();
    for (bool any = true; any;) {
        any = false;
        for (unsigned j = 0; j <= height_; ++j)
            while (batch(j, n, false)) any = true;
    }
}

}  // namespace vesk::detail
