// Proofs made side by side on one thread against the same proofs one after another, per lane
// kernel this CPU runs (each chosen explicitly) and per chain count N = 1, 2, 4, 8, 10, 16:
//   ns_per_label    side by side: the proofs' time per label per chain
//   total_s         side by side: the N whole proofs (prove_side_by_side)
//   one_by_one_s    the same N proofs made one after another with prove (single-chain loop)
//   speedup         one_by_one_s / total_s
//   peak_rss_MiB    the process's peak resident memory during the side-by-side proofs (the peak
//                   is reset before them where the system allows it)
//   floor_s         what no side-by-side loop on this kernel can go below, measured in this run:
//                   compute_s + fault_s
//   compute_s       the N proofs' compressions at the kernel's full-lane rate: six a label (its
//                   prefix, its last two blocks, its leaf, and the two blocks of one tree node, as
//                   n - 1 nodes over n leaves), at the raw compression's time a lane
//   fault_s         N datasets' memory reserved and touched for the first time (the system
//                   clears each page it hands out), as the side-by-side proofs find it
//   ratio           total_s / floor_s
//   best_speedup    one_by_one_s / floor_s: the speedup over one after another at that floor
// Arguments: kernel number (0 = the widest here, as listed in the context), N, log2(n_labels).
// BM_LoadShadow/MiB: how much of the loads' latency a side-by-side step's side work hides over the
// memory of one proof (256 MiB) and of 8 and 10 (2048, 2560): each step prefetches 8 lines chosen at
// random in a region of that size (reserved as the datasets are), runs four raw compressions on
// the widest kernel (about a step's side work), then reads the lines, which choose the next ones.
//   step_ns   per step; work_ns the same steps without loads; exposed_ns = step_ns - work_ns
// On a machine whose address translation misses over the larger regions (seen in a VM), the
// prefetches hold the side work back while their page walks last, and exposed_ns grows with them.
// Times are this thread's CPU time (the Time column is total_s), so that other work on a shared
// machine does not count; on an idle machine they equal wall-clock time.
// Run: build/release/bench/bench_batch [--benchmark_filter=/8/23] (2^20 and 2^23 labels; a round at 2^23 takes
// about (N + 3) x 4 s on a fast machine and N x 300 MiB).
#include <benchmark/benchmark.h>

#include "cpu_mask.hpp"
#include <sys/resource.h>

#include <time.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/fixed_hash.hpp"
#include "crypto/keys.hpp"
#include "crypto/blake3/blake3.hpp"
#include "crypto/blake3/kernels.hpp"
#include "effort/dataset.hpp"
#include "effort/prove.hpp"
#include "platform/memory.hpp"

namespace {

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Resets the peak resident size that VmHWM reports (Linux 4.0 on).
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // in kB
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::vector<vesk::SecretKey> bench_keys(std::size_t count) {
    std::vector<vesk::SecretKey> keys;
    for (std::size_t c = 0; c < count; ++c) {
        vesk::KeyBytes b{};
        b[0] = static_cast<std::uint8_t>(c + 1);
        keys.push_back(*vesk::SecretKey::from_bytes(b));
    }
    return keys;
}

// Thread CPU seconds of one raw compression on every lane of the block kernel named `name`, calls
// one after another and independent of each other (its throughput).
double compress_seconds(std::string_view name) {
    namespace b3 = vesk::blake3;
    for (const b3::Kernel& k : b3::all_kernels()) {
        if (k.name != name || !k.runs_here()) continue;
        std::vector<std::uint32_t> cv(8 * k.lanes, 1), m(16 * k.lanes, 2), out(8 * k.lanes);
        constexpr int CALLS = 200000;
        const double start = thread_seconds();
        for (int i = 0; i < CALLS; ++i) {
            k.fns->compress(cv.data(), m.data(), 64, 0, b3::DERIVE_KEY_MATERIAL, out.data());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        return (thread_seconds() - start) / CALLS;
    }
    return 0;
}

// Thread CPU seconds to reserve `count` datasets and touch each of their pages once.
double fault_seconds(std::size_t count, std::uint64_t n_labels) {
    const double start = thread_seconds();
    for (std::size_t c = 0; c < count; ++c) {
        vesk::Dataset dataset = vesk::detail::reserve_dataset(n_labels);
        auto* labels = reinterpret_cast<volatile std::uint8_t*>(dataset.labels.data());
        for (std::uint64_t at = 0; at < n_labels * sizeof(vesk::Label); at += 4096) labels[at] = 1;
        auto* tree = reinterpret_cast<volatile std::uint8_t*>(dataset.tree_levels.data());
        for (std::size_t at = 0; at < dataset.tree_levels.size() * sizeof(vesk::Hash32); at += 4096) tree[at] = 1;
    }
    return thread_seconds() - start;
}

void BM_BatchSideBySide(benchmark::State& state) {
    const auto kernels = vesk::lane_kernels();
    const auto k = static_cast<std::size_t>(state.range(0));
    if (k >= kernels.size()) {
        state.SkipWithError("no such kernel here");
        for (auto _ : state) {}
        return;
    }
    const vesk::LaneKernel& kernel = kernels[k];
    const auto count = static_cast<std::size_t>(state.range(1));
    const std::uint64_t n = std::uint64_t{1} << state.range(2);
    const vesk::EffortParams params{n, 16};
    const std::vector<vesk::SecretKey> keys = bench_keys(count);
    state.SetLabel(std::string(kernel.name()) + " x" + std::to_string(kernel.lanes()));

    double side_s = 0, one_s = 0, rss = 0;
    for (auto _ : state) {
        reset_peak_rss();
        double start = thread_seconds();
        {
            auto made = vesk::prove_side_by_side(keys, 0, params, {}, &kernel);
            if (!made) state.SkipWithError(made.error().message().c_str());
            benchmark::DoNotOptimize(made->front().proof.root);
        }
        const double s = thread_seconds() - start;
        side_s += s;
        rss = std::max(rss, peak_rss_mib());
        state.SetIterationTime(s);

        start = thread_seconds();
        for (const vesk::SecretKey& key : keys) {
            auto one = vesk::prove(key, 0, params, {});
            benchmark::DoNotOptimize(one->proof.root);
        }
        one_s += thread_seconds() - start;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ns_per_label"] = side_s / runs * 1e9 / static_cast<double>(n) / static_cast<double>(count);
    state.counters["total_s"] = side_s / runs;
    state.counters["one_by_one_s"] = one_s / runs;
    state.counters["speedup"] = one_s / side_s;
    state.counters["peak_rss_MiB"] = rss;

    constexpr double COMPRESSIONS_PER_LABEL = 6;
    const double compute_s = COMPRESSIONS_PER_LABEL * static_cast<double>(count) * static_cast<double>(n) *
                             compress_seconds(kernel.name()) / static_cast<double>(kernel.lanes());
    const double fault_s = fault_seconds(count, n), floor_s = compute_s + fault_s;
    state.counters["compute_s"] = compute_s;
    state.counters["fault_s"] = fault_s;
    state.counters["floor_s"] = floor_s;
    state.counters["ratio"] = side_s / runs / floor_s;
    state.counters["best_speedup"] = one_s / runs / floor_s;
}

void BM_LoadShadow(benchmark::State& state) {
    namespace b3 = vesk::blake3;
    const std::size_t lines = (static_cast<std::size_t>(state.range(0)) << 20) / 64;
    vesk::platform::LargeArray<std::uint64_t> region(lines * 8);
    for (std::size_t i = 0; i < region.size(); i += 8) region[i] = i;
    const b3::Kernel& k = *b3::usable_kernels().front();
    std::vector<std::uint32_t> cv(8 * k.lanes, 1), m(16 * k.lanes, 2), out(8 * k.lanes);
    constexpr int STEPS = 200000, CHAINS = 8, WORK = 4;
    const auto run = [&](bool loads) {
        std::uint64_t x = 88172645463325252ull, picked = 0;
        const double start = thread_seconds();
        for (int step = 0; step < STEPS; ++step) {
            std::size_t at[CHAINS];
            for (std::size_t& a : at) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                a = (x + picked) % lines * 8;
                if (loads) __builtin_prefetch(&region[a]);
            }
            for (int w = 0; w < WORK; ++w) {
                k.fns->compress(cv.data(), m.data(), 64, 0, b3::DERIVE_KEY_MATERIAL, out.data());
                benchmark::ClobberMemory();
            }
            if (loads)
                for (const std::size_t a : at) picked += region[a];
            picked &= 1;
        }
        benchmark::DoNotOptimize(picked);
        return (thread_seconds() - start) * 1e9 / STEPS;
    };
    double step_ns = 0, work_ns = 0;
    for (auto _ : state) {
        step_ns = run(true);
        work_ns = run(false);
        state.SetIterationTime(step_ns * 1e-9 * STEPS);
    }
    state.counters["step_ns"] = step_ns;
    state.counters["work_ns"] = work_ns;
    state.counters["exposed_ns"] = step_ns - work_ns;
}

void chain_counts(benchmark::internal::Benchmark* b) {
    for (int kernel = 0; kernel < 3; ++kernel)
        for (int log2_n : {20, 23})
            for (int count : {1, 2, 4, 8, 10, 16}) b->Args({kernel, count, log2_n});
}

}  // namespace

BENCHMARK(BM_BatchSideBySide)->Apply(chain_counts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadShadow)->Arg(256)->Arg(2048)->Arg(2560)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!apply_cpu_mask(argc, argv)) return 2;
    benchmark::Initialize(&argc, argv);
    std::string list;
    for (const vesk::LaneKernel& k : vesk::lane_kernels())
        list += (list.empty() ? "" : ", ") + std::string(k.name()) + " x" + std::to_string(k.lanes());
    benchmark::AddCustomContext("lane_kernels", list);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
