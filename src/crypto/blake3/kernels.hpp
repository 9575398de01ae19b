// The compression kernels and their choice: many-lane kernels for hashes that do not depend on
// one another (label prefixes, leaves, nodes), chosen once by what the CPU reports, and the
// latency kernel for the label chain. Inside the crypto library only.
//
// Kernel files share no inline function with the rest of the program: the linker keeps one copy
// of such a function for the whole program, and it must not be one with vector instructions. So
// a kernel file includes, of the project's headers, only constants.hpp, rounds.hpp, jobs.hpp,
// crypto/layouts.hpp and this one (constants, declarations and templates over the kernel's own
// Ops), and defines its helpers in an anonymous namespace. The vector kernels' code lives in
// vesk::blake3::simd::(anonymous namespace): scripts/isa-check allows AVX and AVX-512
// instructions in the program only there (and in BLAKE3's and libsodium's own dispatched code),
// and refuses any inline or template function that a kernel object would share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk::blake3 {

inline constexpr std::size_t MAX_LANES = 16;

// One kernel's entry points, each working on exactly `lanes` hashes (see jobs.hpp); every
// input and output row is 32 bytes.
struct KernelFns {
    void (*compress)(const std::uint32_t* cv, const std::uint32_t* m, std::uint32_t block_len, std::uint64_t counter,
                     std::uint32_t flags, std::uint32_t* out);
    void (*label_prefixes)(const std::uint32_t* key, const std::uint32_t* seed, std::uint64_t first,
                           std::uint8_t* out);
    void (*leaves)(const std::uint32_t* key, std::uint64_t first, const std::uint8_t* labels, std::uint8_t* out);
    void (*nodes)(const std::uint32_t* key, const std::uint8_t* children, std::uint8_t* out);
    // nodes in two calls of one compression each: nodes_begin leaves the chaining values after
    // the first block in `middle` (8 words a lane, sliced), nodes_end goes on from them.
    void (*nodes_begin)(const std::uint32_t* key, const std::uint8_t* children, std::uint32_t* middle);
    void (*nodes_end)(const std::uint32_t* middle, const std::uint8_t* children, std::uint8_t* out);
    // One label of each of `lanes` chains: prefix rows, (prev, antecedent) row pairs, label rows.
    void (*label_finishes)(const std::uint8_t* prefixes, const std::uint8_t* parents, std::uint8_t* out);
    // Packed label steps of step_chains = lanes / 2 chains (see Jobs::label_steps); null, and
    // no chains, on the single lane.
    void (*label_steps_start)(std::uint32_t* state, const std::uint8_t* const* seeds, std::uint64_t first);
    void (*label_steps)(std::uint32_t* state, std::uint64_t i, const std::uint8_t* const* in,
                        std::uint8_t* const* out);
    std::size_t step_chains;
};

// The words a packed-step kernel keeps between calls, sliced (word w of lane l at w * lanes + l):
// the label key and the leaf key (8 words each, set by the caller), the chains' seeds and the
// prefixes of their next labels.
inline constexpr std::size_t STEP_LABEL_KEY = 0, STEP_LEAF_KEY = 8, STEP_SEEDS = 16,
                             STEP_NEXT = STEP_SEEDS + 8 * MAX_LANES, STEP_STATE_WORDS = STEP_NEXT + 8 * MAX_LANES;

struct Kernel {
    std::string_view name;
    std::size_t lanes;
    bool (*runs_here)();  // the CPU and the operating system support its instructions
    const KernelFns* fns;
};

// Every kernel built in, widest first; the last is the portable one of a single lane.
std::span<const Kernel> all_kernels();
// The kernels this CPU runs, widest first, ending with the portable one; chosen once.
std::span<const Kernel* const> usable_kernels();

extern const KernelFns PORTABLE_FNS;
#if defined(__x86_64__) || defined(_M_X64)
#define VESK_X86_KERNELS 1
extern const KernelFns AVX2_FNS;
extern const KernelFns AVX512_FNS;
#endif

// The latency kernel for the label chain, in general-purpose registers.
// label_finish: the label from its prefix (32 bytes as label_prefixes stores them) and the
// two parents, read in place. label_zero: label 0 from the context key and the seed words.
void label_finish(const std::uint8_t* prefix, const std::uint8_t* prev, const std::uint8_t* antecedent,
                  std::uint8_t* out);
void label_zero(const std::uint32_t* key, const std::uint32_t* seed, std::uint8_t* out);

}  // namespace vesk::blake3
