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

    // Prefixes of the coming labels, and the reciprocals of their indices, in a ring: made 16
    // at a time, between 16 and 32 labels ahead, in place of a slice of side work.
    constexpr std::uint64_t RUN = 16, RING = 64;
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

    const std::uint64_t step = std::max<std::uint64_t>(n / 256, 1);
    for (std::uint64_t i = 1; i < n;) {
        // Labels up to the next report position (or the last label) without a call out.
        const std::uint64_t report = std::min((i + step - 1) / step * step, n);
        const std::uint64_t end = std::min(report, n - 1) + 1;
        for (; i < end; ++i) {
            const Label& prev = out[i - 1];
            const Label* antecedent = out + divisors[i % RING].mod(read_le64(prev.data()));
            __builtin_prefetch(antecedent);
            // Independent of the load: a slice of side work while it comes.
            if (prefixes_end - i <= RUN)
                make_prefixes();
            else
                side.work(i);
            out[i] = hasher.finish(prefixes[i % RING], prev, *antecedent);
        }
        if (progress && report < n) progress(report);
    }
    side.finish();
    if (progress) progress(n);
}

}  // namespace vesk::detail
