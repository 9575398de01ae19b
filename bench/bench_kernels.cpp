// The compression kernels one by one: ns per many-lane call and per lane for the raw
// compression, the label prefixes, leaves and nodes, on every kernel this CPU runs; and the
// latency of the label chain's two dependent compressions; the side-by-side label finish and the
// packed label steps per call. Prints the kernels chosen here.
#include <benchmark/benchmark.h>

#include "cpu_mask.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "crypto/blake3/blake3.hpp"
#include "crypto/blake3/kernels.hpp"
#include "crypto/fixed_hash.hpp"

namespace {

using vesk::Hash32;
namespace b3 = vesk::blake3;

constexpr std::size_t ITEMS = 1024;  // per iteration: 32 KiB of labels, in cache

std::vector<Hash32> some_hashes(std::size_t n) {
    std::vector<Hash32> out(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t b = 0; b < 32; ++b) out[i][b] = static_cast<std::uint8_t>(i * 131 + b * 7);
    return out;
}

void per_lane(benchmark::State& state, std::size_t lanes_per_iteration) {
    state.counters["ns_per_lane"] = benchmark::Counter(static_cast<double>(lanes_per_iteration),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// One call of the raw compression on `lanes` independent blocks.
void compress(benchmark::State& state, const b3::Kernel* k) {
    std::vector<std::uint32_t> cv(8 * k->lanes, 1), m(16 * k->lanes, 2), out(8 * k->lanes);
    for (auto _ : state) {
        k->fns->compress(cv.data(), m.data(), 64, 0, b3::DERIVE_KEY_MATERIAL, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    per_lane(state, k->lanes);
    state.counters["ns_per_call"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void leaves(benchmark::State& state, const b3::Kernel* k) {
    const std::vector<Hash32> labels = some_hashes(ITEMS);
    std::vector<Hash32> out(ITEMS);
    for (auto _ : state) {
        for (std::size_t i = 0; i < ITEMS; i += k->lanes)
            k->fns->leaves(b3::leaf_key().data(), i, labels[i].data(), out[i].data());
        benchmark::DoNotOptimize(out.data());
    }
    per_lane(state, ITEMS);
}

void nodes(benchmark::State& state, const b3::Kernel* k) {
    const std::vector<Hash32> children = some_hashes(2 * ITEMS);
    std::vector<Hash32> out(ITEMS);
    for (auto _ : state) {
        for (std::size_t i = 0; i < ITEMS; i += k->lanes)
            k->fns->nodes(b3::node_key().data(), children[2 * i].data(), out[i].data());
        benchmark::DoNotOptimize(out.data());
    }
    per_lane(state, ITEMS);
}

void label_prefixes(benchmark::State& state, const b3::Kernel* k) {
    const b3::Words8 seed = b3::load_words8(some_hashes(1)[0].data());
    std::vector<Hash32> out(ITEMS);
    for (auto _ : state) {
        for (std::size_t i = 0; i < ITEMS; i += k->lanes)
            k->fns->label_prefixes(b3::label_key().data(), seed.data(), i + 1, out[i].data());
        benchmark::DoNotOptimize(out.data());
    }
    per_lane(state, ITEMS);
}

// One label of each of `lanes` chains side by side, as the lane finish makes them.
void label_finishes(benchmark::State& state, const b3::Kernel* k) {
    const std::vector<Hash32> prefixes = some_hashes(k->lanes), parents = some_hashes(2 * k->lanes);
    std::vector<Hash32> out(k->lanes);
    for (auto _ : state) {
        k->fns->label_finishes(prefixes[0].data(), parents[0].data(), out[0].data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_call"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A packed step of lanes / 2 chains: their labels, the leaves of the labels before and the next
// prefixes, rows read and written through pointers as the side-by-side loop passes them.
void label_steps(benchmark::State& state, const b3::Kernel* k) {
    const std::size_t half = k->lanes / 2;
    std::vector<std::uint32_t> words(b3::STEP_STATE_WORDS);
    std::copy_n(b3::label_key().begin(), 8, words.begin() + b3::STEP_LABEL_KEY);
    std::copy_n(b3::leaf_key().begin(), 8, words.begin() + b3::STEP_LEAF_KEY);
    const std::vector<Hash32> rows = some_hashes(2 * half);
    std::vector<Hash32> out(2 * half);
    std::vector<const std::uint8_t*> in_at(2 * half);
    std::vector<std::uint8_t*> out_at(2 * half);
    for (std::size_t r = 0; r < 2 * half; ++r) {
        in_at[r] = rows[r].data();
        out_at[r] = out[r].data();
    }
    k->fns->label_steps_start(words.data(), in_at.data(), 1);
    std::uint64_t i = 1;
    for (auto _ : state) {
        k->fns->label_steps(words.data(), i++, in_at.data(), out_at.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_call"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Label i + 1 waits for label i: the latency of the chain's two dependent compressions.
void BM_LabelFinishChain(benchmark::State& state) {
    const std::vector<Hash32> h = some_hashes(2);
    const vesk::LabelHasher hasher(h[0]);
    vesk::LabelPrefix prefix;
    hasher.prefixes(1, {&prefix, 1});
    vesk::Label label = h[1];
    for (auto _ : state) label = hasher.finish(prefix, label, label);
    benchmark::DoNotOptimize(label);
    state.counters["ns_per_label"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LabelFinishChain);

}  // namespace

int main(int argc, char** argv) {
    if (!apply_cpu_mask(argc, argv)) return 2;
    std::printf("kernels chosen here: %.*s\n", static_cast<int>(vesk::hash_kernel_description().size()),
                vesk::hash_kernel_description().data());
    for (const b3::Kernel& k : b3::all_kernels()) {
        if (!k.runs_here()) continue;
        const std::string name(k.name);
        benchmark::RegisterBenchmark(("BM_Compress/" + name).c_str(), compress, &k);
        benchmark::RegisterBenchmark(("BM_LabelPrefixes/" + name).c_str(), label_prefixes, &k);
        benchmark::RegisterBenchmark(("BM_Leaves/" + name).c_str(), leaves, &k);
        benchmark::RegisterBenchmark(("BM_Nodes/" + name).c_str(), nodes, &k);
        benchmark::RegisterBenchmark(("BM_LabelFinishes/" + name).c_str(), label_finishes, &k);
        if (k.fns->label_steps != nullptr)
            benchmark::RegisterBenchmark(("BM_LabelSteps/" + name).c_str(), label_steps, &k);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
