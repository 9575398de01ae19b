// The floor of a proof as a whole process, to time beside `vesk-miner mine`: the label chain
// alone, each label one dependent load into the array (at a position chosen by the label before,
// as the loop reads its antecedent) and the two dependent compressions of its finish on the
// latency kernel, with no side work at all (one prefix stands for every label's, no tree, no VRF,
// no file). The array is reserved as the program reserves its labels.
// Run: build/release/bench/bench_floor [log2(n_labels), default 23]; prints ns per label.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "crypto/fixed_hash.hpp"
#include "effort/label_loop.hpp"
#include "effort/labels.hpp"

int main(int argc, char** argv) {
    const int log2_n = argc > 1 ? std::atoi(argv[1]) : 23;
    if (log2_n < 2 || log2_n > 34) {
        std::fprintf(stderr, "usage: bench_floor [log2(n_labels), 2..34]\n");
        return 2;
    }
    const std::uint64_t n = std::uint64_t{1} << log2_n;
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const vesk::Hash32 seed = vesk::derive_seed(vesk::KeyBytes{1}, 0);
    const vesk::LabelHasher hasher(seed);
    vesk::LabelPrefix prefix[1];
    hasher.prefixes(1, prefix);
    vesk::LabelArray labels = vesk::detail::reserve_labels(n);
    vesk::Label* out = labels.data();
    out[0] = hasher.zero();
    vesk::Divisor divisor(1);
    for (std::uint64_t i = 1; i < n; ++i) {
        const vesk::Label& prev = out[i - 1];
        const vesk::Label& antecedent = out[divisor.mod(vesk::read_le64(prev.data()))];
        out[i] = hasher.finish(prefix[0], prev, antecedent);
        divisor = vesk::Divisor(i + 1);
    }
    benchmark::DoNotOptimize(out[n - 1]);
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double s = static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
    std::printf("%.1f ns per label, %.3f s for %llu labels\n", s * 1e9 / static_cast<double>(n - 1), s,
                static_cast<unsigned long long>(n));
    return 0;
}
