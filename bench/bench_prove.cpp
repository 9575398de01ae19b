// Whole proof generation: ns per label, the time of the commitment alone, and peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "crypto/keys.hpp"
#include "effort/commitment.hpp"
#include "effort/labels.hpp"
#include "effort/prove.hpp"

namespace {

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

vesk::SecretKey bench_key() {
    vesk::KeyBytes b{};
    b[0] = 1;
    return *vesk::SecretKey::from_bytes(b);
}

void BM_Prove(benchmark::State& state) {
    const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
    const vesk::SecretKey key = bench_key();
    for (auto _ : state) {
        auto result = vesk::prove(key, 0, {n, 16}, {});
        if (!result) state.SkipWithError(result.error().message().c_str());
        benchmark::DoNotOptimize(result->proof.root);
    }
    state.counters["ns_per_label"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// The leaf hashes and the tree over labels that are already filled.
void BM_CommitDataset(benchmark::State& state) {
    const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
    const vesk::Hash32 seed = vesk::derive_seed(bench_key().public_key().to_bytes(), 0);
    for (auto _ : state) {
        state.PauseTiming();
        vesk::LabelArray labels = vesk::fill_labels(seed, n, {});
        state.ResumeTiming();
        vesk::Dataset dataset = vesk::commit_dataset(std::move(labels));
        benchmark::DoNotOptimize(dataset.root());
    }
    state.counters["ns_per_label"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

}  // namespace

// ru_maxrss is the peak of the whole process so far: the small sizes run first.
BENCHMARK(BM_CommitDataset)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Prove)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CommitDataset)->Arg(1 << 23)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Prove)->Arg(1 << 23)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
