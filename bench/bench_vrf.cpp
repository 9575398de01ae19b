// Cost of one VRF proof and one verification over a 32-byte input, as the miner uses them.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "crypto/keys.hpp"
#include "crypto/vrf.hpp"

namespace {

std::array<std::uint8_t, 32> alpha_input() {
    std::array<std::uint8_t, 32> alpha{};
    for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return alpha;
}

// The cost does not depend on the key: any one made as new ones are.
vesk::SecretKey bench_key() {
    vesk::WideBytes wide{};
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint8_t>(i * 29 + 7);
    return vesk::SecretKey::from_wide(wide).value();
}

void BM_VrfProve(benchmark::State& state) {
    const vesk::SecretKey key = bench_key();
    auto alpha = alpha_input();
    for (auto _ : state) {
        vesk::VrfProof proof = vesk::vrf_prove(key, alpha);
        benchmark::DoNotOptimize(proof);
        alpha[0] ^= proof.s[0];  // a fresh input each round
    }
}
BENCHMARK(BM_VrfProve);

void BM_VrfVerify(benchmark::State& state) {
    const vesk::SecretKey key = bench_key();
    const auto alpha = alpha_input();
    const vesk::VrfProof proof = vesk::vrf_prove(key, alpha);
    for (auto _ : state) {
        auto beta = vesk::vrf_verify(key.public_key(), alpha, proof);
        if (!beta) state.SkipWithError("proof did not verify");
        benchmark::DoNotOptimize(beta);
    }
}
BENCHMARK(BM_VrfVerify);

}  // namespace

BENCHMARK_MAIN();
