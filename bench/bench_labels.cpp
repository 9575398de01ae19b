// Time of the label loop, the whole cost of a proof, in nanoseconds per label.
#include <benchmark/benchmark.h>

#include "cpu_mask.hpp"

#include "effort/labels.hpp"

namespace {

void BM_FillLabels(benchmark::State& state) {
    const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
    const vesk::Hash32 seed = vesk::derive_seed(vesk::KeyBytes{1}, 0);
    for (auto _ : state) {
        vesk::LabelArray labels = vesk::fill_labels(seed, n, {});
        benchmark::DoNotOptimize(labels.data());
    }
    state.counters["ns_per_label"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["labels"] = static_cast<double>(n);
}

}  // namespace

// 2^12 labels stay in cache: the difference to 2^20 is the cost of the random antecedent reads.
BENCHMARK(BM_FillLabels)->Arg(1 << 12)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    if (!apply_cpu_mask(argc, argv)) return 2;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
