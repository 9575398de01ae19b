// Verification of a proof over 2^23 labels (16 challenges): independent of the dataset's size
// except through the path length.
#include <benchmark/benchmark.h>

#include "crypto/keys.hpp"
#include "effort/prove.hpp"
#include "effort/verify.hpp"

namespace {

void BM_Verify(benchmark::State& state) {
    vesk::KeyBytes b{};
    b[0] = 1;
    const vesk::SecretKey key = *vesk::SecretKey::from_bytes(b);
    const vesk::Proof proof = [&] {
        auto r = vesk::prove(key, 0, {1u << 23, 16}, {});
        return std::move(r->proof);
    }();  // the dataset is released here
    for (auto _ : state) {
        auto beta = vesk::verify(proof);
        if (!beta) state.SkipWithError(beta.error().message().c_str());
        benchmark::DoNotOptimize(beta);
    }
}

}  // namespace

BENCHMARK(BM_Verify)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
