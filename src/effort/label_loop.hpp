// The label loop shared by fill_labels and fill_and_commit: labels made one after another, with
// independent side work (the tree, the next labels' prefixes) done while each antecedent loads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "crypto/fixed_hash.hpp"
#include "effort/labels.hpp"
#include "effort/tree_fold.hpp"

namespace vesk::detail {

// Prefixes of the coming labels are made PREFIX_RUN at a time (the single-chain loop:
// side_batch() at a time, at most PREFIX_RUN) into rings of PREFIX_RING slots, at least a run
// ahead of the label being finished.
inline constexpr std::uint64_t PREFIX_RUN = 16, PREFIX_RING = 64;

// Divisors for the label indices in a ring of PREFIX_RING, kept half a ring ahead: one a label once
// under way, as each costs a division.
class DivisorRing {
public:
    DivisorRing() { keep_ahead(0); }
    // The divisor for index i, which lies below the ring's end and no more than PREFIX_RING below it.
    const Divisor& operator[](std::uint64_t i) const { return divisors_[i % PREFIX_RING]; }
    // Makes the divisors up to index i + PREFIX_RING / 2.
    void keep_ahead(std::uint64_t i) {
        for (; end_ <= i + PREFIX_RING / 2; ++end_) divisors_[end_ % PREFIX_RING] = Divisor(std::max<std::uint64_t>(end_, 1));
    }

private:
    Divisor divisors_[PREFIX_RING];
    std::uint64_t end_ = 0;
};

// Calls label(i) for i = 1 .. n - 1 in order, and progress at every 1/256 of n below n, between
// labels and never inside the inner loop; the caller reports n once its own work is done.
template <class Step>
void for_each_label_index(std::uint64_t n, const Progress& progress, Step&& label) {
    const std::uint64_t step = std::max<std::uint64_t>(n / 256, 1);
    for (std::uint64_t i = 1; i < n;) {
        // Labels up to the next report position (or the last label) without a call out.
        const std::uint64_t report = std::min((i + step - 1) / step * step, n);
        const std::uint64_t end = std::min(report, n - 1) + 1;
        for (; i < end; ++i) label(i);
        if (progress && report < n) progress(report);
    }
}

// Side work that the loop does not need: the plain fill has none.
struct NoSideWork {
    void work(std::uint64_t /*finished*/) {}
    void finish() {}
};

// Reserves the label array: n_labels x 32 bytes addressable as a signed byte count.
inline LabelArray reserve_labels(std::uint64_t n_labels) {
    if (n_labels > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(Label))
        throw platform::AllocationFailure(std::numeric_limits<std::size_t>::max());
    return LabelArray(static_cast<std::size_t>(n_labels));
}

// Fills labels 0 .. n - 1 of `out`. Before label i is finished its antecedent's load is
// started and side.work(i) runs, labels below i being final; side.finish() runs after the last
// label. Progress as fill_labels reports it, called between labels and never inside the inner loop.
template <class SideWork>
void run_label_loop(const Hash32& seed, Label* out, std::uint64_t n, const Progress& progress, SideWork& side) {
    const LabelHasher hasher(seed);
    if (n > 0) out[0] = hasher.zero();

    // Made in place of a slice of side work.
    const std::uint64_t RUN = std::min(side_batch(), PREFIX_RUN);
    constexpr std::uint64_t RING = PREFIX_RING;
    LabelPrefix prefixes[RING];
    DivisorRing divisors;
    std::uint64_t prefixes_end = 0;  // prefixes exist for labels below this
    const auto make_prefixes = [&] {
        hasher.prefixes(prefixes_end, {prefixes + prefixes_end % RING, RUN});
        prefixes_end += RUN;
    };
    make_prefixes();
    make_prefixes();

    for_each_label_index(n, progress, [&](std::uint64_t i) {
        const Label& prev = out[i - 1];
        const Label* antecedent = out + divisors[i].mod(read_le64(prev.data()));
        __builtin_prefetch(antecedent);
        // Independent of the load: a slice of side work while it comes.
        divisors.keep_ahead(i);
        if (prefixes_end - i <= RUN)
            make_prefixes();
        else
            side.work(i);
        out[i] = hasher.finish(prefixes[i % RING], prev, *antecedent);
    });
    side.finish();
    if (progress) progress(n);
}

}  // namespace vesk::detail
