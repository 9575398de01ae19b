// The label loop shared by fill_labels and fill_and_commit: labels made one after another, with
// independent side work (the tree, the next labels' prefixes) done while each antecedent loads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "crypto/fixed_hash.hpp"
#include "effort/labels.hpp"

namespace vesk::detail {

// Prefixes of the coming labels, and the reciprocals of their indices, are made PREFIX_RUN at a
// time into rings of PREFIX_RING slots, at least a run ahead of the label being finished.
inline constexpr std::uint64_t PREFIX_RUN = 16, PREFIX_RING = 64;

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
    constexpr std::uint64_t RUN = PREFIX_RUN, RING = PREFIX_RING;
    LabelPrefix prefixes[RING];
    Divisor divisors[RING];
    std::uint64_t prefixes_end = 0;  // prefixes exist for labels below this
    const auto make_prefixes = [&] {
        const std::uint64_t at = prefixes_end % RING;
        hasher.prefixes(prefixes_end, {prefixes + at, RUN});
        for (std::uint64_t k = 0; k < RUN; ++k) divisors[at + k] = Divisor(std::max<std::uint64_t>(prefixes_end + k, 1));
        prefixes_end += RUN;
    };
    make_prefixes();
    make_prefixes();

    for_each_label_index(n, progress, [&](std::uint64_t i) {
        const Label& prev = out[i - 1];
        const Label* antecedent = out + divisors[i % RING].mod(read_le64(prev.data()));
        __builtin_prefetch(antecedent);
        // Independent of the load: a slice of side work while it comes.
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
