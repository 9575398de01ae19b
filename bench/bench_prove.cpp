// A proof against its floor, for 2^20 and 2^23 labels, on one thread:
//   ns_per_label    the label loop (with the tree's batches inside it), per label
//   tail_ns_per_leaf  tree work left after the last label, per leaf; tail_pct its share of the proof
//   total_s         a whole prove() (labels, tree, VRF, openings)
//   load_ns         one dependent load in the label array, in the loop's pattern (label i reads a
//                   position below i chosen by the value read before), index arithmetic included
//   chain_ns        two dependent compressions on the latency kernel (one label's finish)
//   floor_ns        load_ns + chain_ns, measured in this process; ratio = ns_per_label / floor_ns
//   peak_rss_MiB    the process's peak resident memory so far (the small size runs first)
// Times are this thread's CPU time (the Time column too), so that other work on a shared machine
// does not count; on an idle machine they equal wall-clock time.
// Run: build/release/bench/bench_prove (the figures are in the counters' columns).
#include <benchmark/benchmark.h>

#include "cpu_mask.hpp"
#include <sys/resource.h>

#include <time.h>

#include <cstdint>
#include <string>

#include "crypto/fixed_hash.hpp"
#include "crypto/keys.hpp"
#include "effort/dataset.hpp"
#include "effort/label_loop.hpp"
#include "effort/prove.hpp"
#include "effort/tree_fold.hpp"

namespace {

// Time on this thread's CPU: the machine may be shared, and time spent waiting for a core is no
// part of what is measured (memory stalls and page faults are).
struct Clock {
    using time_point = double;  // seconds
    static time_point now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
};

double seconds_since(Clock::time_point start) { return Clock::now() - start; }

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

// The tree folding of fill_and_commit, with the moment the label loop ends noted.
struct TimedFold {
    vesk::detail::TreeFold& fold;
    Clock::time_point loop_end = 0;
    void work(std::uint64_t finished) { fold.work(finished); }
    void finish() {
        loop_end = Clock::now();
        fold.finish();
    }
};

struct LoopTimes {
    double loop_s;
    double tail_s;
};

// fill_and_commit's steps, timed apart; the labels are left in `dataset`.
LoopTimes fill_and_commit_timed(const vesk::Hash32& seed, std::uint64_t n, vesk::Dataset& dataset) {
    dataset = vesk::detail::reserve_dataset(n);
    vesk::detail::TreeFold fold(dataset.labels.data(), dataset.tree);
    TimedFold timed{fold};
    const auto start = Clock::now();
    vesk::detail::run_label_loop(seed, dataset.labels.data(), n, {}, timed);
    const auto end = Clock::now();
    return {timed.loop_end - start, end - timed.loop_end};
}

// Dependent loads over the filled array in the label loop's pattern: step i reads the entry at
// the value read before, reduced below i, as the loop reads label i's antecedent.
double load_ns(const vesk::LabelArray& labels) {
    const std::uint64_t n = labels.size();
    std::uint64_t x = vesk::read_le64(labels[n - 1].data());
    vesk::Divisor divisor(1);
    const auto start = Clock::now();
    for (std::uint64_t i = 1; i < n; ++i) {
        x = vesk::read_le64(labels[divisor.mod(x)].data()) ^ i;
        divisor = vesk::Divisor(i + 1);
    }
    const double s = seconds_since(start);
    benchmark::DoNotOptimize(x);
    return s * 1e9 / static_cast<double>(n - 1);
}

// Label finishes where each one's prev is the one before: two dependent compressions each.
double chain_ns(const vesk::Hash32& seed) {
    const vesk::LabelHasher hasher(seed);
    vesk::LabelPrefix prefix[1];
    hasher.prefixes(1, prefix);
    vesk::Label label = hasher.zero();
    const vesk::Label antecedent = label;
    constexpr int COUNT = 1 << 20;
    const auto start = Clock::now();
    for (int k = 0; k < COUNT; ++k) label = hasher.finish(prefix[0], label, antecedent);
    const double s = seconds_since(start);
    benchmark::DoNotOptimize(label);
    return s * 1e9 / COUNT;
}

void BM_ProofAgainstFloor(benchmark::State& state) {
    const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
    const vesk::SecretKey key = bench_key();
    const vesk::Hash32 seed = vesk::derive_seed(key.public_key().to_bytes(), 0);
    double loop_s = 0, tail_s = 0, total_s = 0, load = 0, chain = 0;
    for (auto _ : state) {
        {
            vesk::Dataset dataset;
            const LoopTimes t = fill_and_commit_timed(seed, n, dataset);
            loop_s += t.loop_s;
            tail_s += t.tail_s;
            load += load_ns(dataset.labels);
            chain += chain_ns(seed);
        }  // released before the whole proof
        const auto start = Clock::now();
        auto result = vesk::prove(key, 0, {n, 16}, {});
        const double s = seconds_since(start);
        if (!result) state.SkipWithError(result.error().message().c_str());
        benchmark::DoNotOptimize(result->proof.root);
        total_s += s;
        state.SetIterationTime(s);
    }
    const double runs = static_cast<double>(state.iterations());
    const double per_label = loop_s / runs * 1e9 / static_cast<double>(n - 1);
    const double floor = (load + chain) / runs;
    state.counters["ns_per_label"] = per_label;
    state.counters["tail_ns_per_leaf"] = tail_s / runs * 1e9 / static_cast<double>(n);
    state.counters["tail_pct"] = 100.0 * tail_s / total_s;
    state.counters["total_s"] = total_s / runs;
    state.counters["load_ns"] = load / runs;
    state.counters["chain_ns"] = chain / runs;
    state.counters["floor_ns"] = floor;
    state.counters["ratio"] = per_label / floor;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

}  // namespace

// ru_maxrss is the peak of the whole process so far: the small size runs first.
BENCHMARK(BM_ProofAgainstFloor)->Arg(1 << 20)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProofAgainstFloor)->Arg(1 << 23)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!apply_cpu_mask(argc, argv)) return 2;
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("hash_kernels", std::string(vesk::hash_kernel_description()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
