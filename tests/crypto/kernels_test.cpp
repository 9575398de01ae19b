// Every compression kernel this CPU runs, against the BLAKE3 library's portable compression
// and against the reference hashes. Under wine or valgrind this exercises whatever the
// emulated CPU reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "crypto/blake3/blake3.hpp"
#include "crypto/blake3/cpu_features.hpp"
#include "crypto/blake3/kernels.hpp"
#include "crypto/fixed_hash.hpp"
#include "crypto/merkle.hpp"
#include "crypto/tagged_hash.hpp"

// Declared by hand with C linkage, so neither compiler nor linker notices if the parameters differ
// from the library's definition; keep them in step. The result overwrites cv.
extern "C" void blake3_compress_in_place_portable(std::uint32_t cv[8], const std::uint8_t block[64],
                                                  std::uint8_t block_len, std::uint64_t counter, std::uint8_t flags);

namespace vesk::blake3 {
namespace {

// Asks every kernel directly whether it runs here, instead of relying on usable_kernels(), so the
// other tests cover the narrower kernels too and not just the chosen one. The pointers are kept
// after the loop, so all_kernels() has to refer to kernels that stay in place.
std::vector<const Kernel*> kernels_here() {
    std::vector<const Kernel*> out;
    for (const Kernel& k : all_kernels())
        if (k.runs_here()) out.push_back(&k);
    return out;
}

// The generator comes in by reference, so successive calls draw different data while the fixed
// seed in each test keeps a failure repeatable.
std::vector<Hash32> random_hashes(std::size_t n, std::mt19937_64& rng) {
    std::vector<Hash32> out(n);
    for (Hash32& h : out)
        for (std::uint8_t& b : h) b = static_cast<std::uint8_t>(rng());
    return out;
}

// The list runs from the preferred kernel to the portable one, which must be there on every CPU.
// The expected front is worked out separately from the compiler's CPU check and the mask.
TEST(Kernels, ChoiceFollowsTheCpu) {
    const auto usable = usable_kernels();
    ASSERT_FALSE(usable.empty());
    EXPECT_EQ(usable.back()->name, "portable");
    std::string names;
    for (const Kernel* k : usable) names += std::string(k->name) + " ";
    std::cout << "kernels run here: " << names << "(" << hash_kernel_description() << ")\n";
    EXPECT_EQ(usable.size(), kernels_here().size());
#if VESK_X86_KERNELS
    // What the CPU has, less what the mask of the tests' main (VESK_IA32CAP) takes away.
    __builtin_cpu_init();
    const CpuidMask mask = cpu_features_mask();
    // The upper half of leaf1 is ECX, and 0x18000000 is bits 27 and 28, OSXSAVE and AVX. Both must
    // survive the mask, hence the comparison with the whole value and not just with zero.
    const bool avx2 = __builtin_cpu_supports("avx2") && (mask.leaf7 & (1u << 5)) && (mask.leaf1 >> 32 & 0x18000000) == 0x18000000;
    // Builds on avx2, so a mask that removes AVX2 is expected to remove this kernel as well.
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                        (mask.leaf7 & (1u << 16)) && (mask.leaf7 & (1u << 31));
    EXPECT_EQ(usable.front()->name, avx512 ? "avx512" : avx2 ? "avx2" : "portable");
    // Chosen already: a later mask changes nothing.
    EXPECT_FALSE(mask_cpu_features(CpuidMask{0, 0}));
    // An all-zero mask would leave only the portable kernel if it took effect, so on a CPU with a
    // vector kernel the front would change.
    EXPECT_EQ(usable_kernels().front(), usable.front());
#endif
}

// Random chaining values, blocks, lengths, counters (both halves) and flags.
TEST(Kernels, CompressionEqualsTheLibrary) {
    std::mt19937_64 rng(7);
    for (const Kernel* k : kernels_here()) {
        SCOPED_TRACE(std::string(k->name));
        const std::size_t lanes = k->lanes;
        for (int trial = 0; trial < 200; ++trial) {
            // Rows are stored word by word across the lanes: word w of lane l is at w * lanes + l.
            // With 8 lanes, word 2 of lane 3 is element 19. Length, counter and flags are shared
            // by all lanes of a call.
            std::vector<std::uint32_t> cv(8 * lanes), m(16 * lanes), out(8 * lanes);
            for (auto& w : cv) w = static_cast<std::uint32_t>(rng());
            for (auto& w : m) w = static_cast<std::uint32_t>(rng());
            // Modulo 65 so that both an empty block (0) and a full one (64) can come up.
            const auto block_len = static_cast<std::uint32_t>(rng() % 65);
            // Every third trial uses a full 64-bit counter; the others stay below 1000, where the
            // high word is zero.
            const std::uint64_t counter = trial % 3 == 0 ? rng() : rng() % 1000;
            const auto flags = static_cast<std::uint32_t>(rng() % 128);
            k->fns->compress(cv.data(), m.data(), block_len, counter, flags, out.data());
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                std::uint32_t expected[8];
                std::uint8_t block[64];
                // The library works in place, so expected starts as this lane's chaining value and
                // ends as the result.
                for (std::size_t w = 0; w < 8; ++w) expected[w] = cv[w * lanes + lane];
                for (std::size_t w = 0; w < 16; ++w) {
                    const std::uint32_t word = m[w * lanes + lane];
                    // Message words are little-endian: 0x04030201 becomes the bytes 01 02 03 04.
                    // The library takes bytes where the kernel takes words.
                    for (std::size_t b = 0; b < 4; ++b) block[4 * w + b] = static_cast<std::uint8_t>(word >> (8 * b));
                }
                blake3_compress_in_place_portable(expected, block, static_cast<std::uint8_t>(block_len), counter,
                                                  static_cast<std::uint8_t>(flags));
                for (std::size_t w = 0; w < 8; ++w)
                    ASSERT_EQ(out[w * lanes + lane], expected[w]) << "trial " << trial << " lane " << lane << " word " << w;
            }
        }
    }
}

// Each kernel's jobs on exactly its own width, at indices whose low word wraps inside the batch.
TEST(Kernels, JobsEqualTheReferenceHashes) {
    std::mt19937_64 rng(11);
    for (const Kernel* k : kernels_here()) {
        SCOPED_TRACE(std::string(k->name));
        const std::size_t lanes = k->lanes;
        // Two children for each of the lanes parents, plus one more row for the seed. The kernels
        // get a pointer to the first row and read on from there, so the hashes must lie back to
        // back.
        const std::vector<Hash32> data = random_hashes(2 * lanes + 1, rng);
        const Hash32& seed = data.back();
        const Words8 seed_words = load_words8(seed.data());
        // From 0xfffffffa an 8-lane batch crosses into the high word at lane 6, so a kernel that
        // adds lane numbers to the low word without a carry fails. The last start is chosen so
        // that first + lanes - 1 is 2^64 - 2 and the index itself doesn't wrap.
        for (std::uint64_t first : {std::uint64_t{1}, std::uint64_t{0xfffffffa}, std::uint64_t{0x1234567800000000},
                                    ~std::uint64_t{0} - lanes}) {
            std::vector<Hash32> out(lanes);
            k->fns->leaves(leaf_key().data(), first, data[0].data(), out[0].data());
            for (std::size_t l = 0; l < lanes; ++l) ASSERT_EQ(out[l], leaf_hash(first + l, data[l])) << first << " " << l;

            std::vector<Hash32> prefixes(lanes);
            // One call makes the prefixes for consecutive indices under a single seed;
            // label_finish then adds the parents one label at a time.
            k->fns->label_prefixes(label_key().data(), seed_words.data(), first, prefixes[0].data());
            for (std::size_t l = 0; l < lanes; ++l) {
                Label label;
                // Neighbouring lanes share a row in different roles, as l + 1 here is the next
                // lane's first parent. It reaches row lanes at most, which the 2 * lanes + 1 rows
                // cover.
                label_finish(prefixes[l].data(), data[l].data(), data[l + 1].data(), label.data());
                const auto index = le64(first + l);
                ASSERT_EQ(label, tagged_hash(TAG_LABEL, {seed, index, data[l], data[l + 1]})) << first << " " << l;
            }
        }
        // Nodes whole, and in two halves with the children read again by the second.
        std::vector<Hash32> parents(lanes), halves(lanes);
        k->fns->nodes(node_key().data(), data[0].data(), parents[0].data());
        std::vector<std::uint32_t> middle(8 * lanes);
        // The middle state goes from one half to the other as it is; its layout is the kernel's
        // own affair. The children must stay unchanged until nodes_end has read them.
        k->fns->nodes_begin(node_key().data(), data[0].data(), middle.data());
        k->fns->nodes_end(middle.data(), data[0].data(), halves[0].data());
        for (std::size_t m = 0; m < lanes; ++m) {
            ASSERT_EQ(parents[m], node_hash(data[2 * m], data[2 * m + 1])) << m;
            ASSERT_EQ(halves[m], parents[m]) << m;
        }
    }
}

// Labels of independent chains side by side: every lane its own seed, index and parents, and
// the parents of neighbouring lanes different, so a lane that reads another's row shows.
TEST(Kernels, SideBySideLabelsEqualTheReference) {
    std::mt19937_64 rng(13);
    for (const Kernel* k : kernels_here()) {
        SCOPED_TRACE(std::string(k->name));
        const std::size_t lanes = k->lanes;
        for (int trial = 0; trial < 20; ++trial) {
            const std::vector<Hash32> seeds = random_hashes(lanes, rng);
            const std::vector<Hash32> parents = random_hashes(2 * lanes, rng);
            std::vector<std::uint64_t> indices(lanes);
            std::vector<Hash32> prefixes(lanes), out(lanes);
            for (std::size_t l = 0; l < lanes; ++l) {
                // Even trials take full 64-bit indices, odd ones small indices with a zero high
                // word.
                indices[l] = trial % 2 == 0 ? rng() : rng() % 100000;
                const Words8 seed_words = load_words8(seeds[l].data());
                // A vector kernel's prefix job shares one seed and runs through consecutive
                // indices, so it can't supply these rows. The portable job is called once per lane
                // and fills a single row each time.
                PORTABLE_FNS.label_prefixes(label_key().data(), seed_words.data(), indices[l], prefixes[l].data());
            }
            // Parents are read in pairs: lane l takes rows 2l and 2l + 1.
            k->fns->label_finishes(prefixes[0].data(), parents[0].data(), out[0].data());
            for (std::size_t l = 0; l < lanes; ++l) {
                const auto index = le64(indices[l]);
                ASSERT_EQ(out[l], tagged_hash(TAG_LABEL, {seeds[l], index, parents[2 * l], parents[2 * l + 1]}))
                    << "trial " << trial << " lane " << l;
            }
        }
    }
}

// Packed label steps: each chain its own seed, the index shared, several steps in a row (so
// that each step's prefix of the next label is used), at indices whose words wrap between the
// leaf's index, the label's and the next one's; fewer chains than the kernel carries, the rest
// of the rows left to a row of zeros.
TEST(Kernels, PackedLabelStepsEqualTheReference) {
    std::mt19937_64 rng(17);
    for (const Kernel* k : kernels_here()) {
        // Packed steps are optional for a kernel, and a null pointer means it has none.
        if (k->fns->label_steps == nullptr) continue;
        SCOPED_TRACE(std::string(k->name));
        // Half the lanes hash labels and the other half hash leaves, so a kernel carries half as
        // many chains as it has lanes.
        const std::size_t half = k->fns->step_chains;
        ASSERT_EQ(2 * half, k->lanes);
        // Starting at 0x100000000, the label's index has high word 1 while its leaf, 0xffffffff,
        // still has 0. Starting at 0xfffffffe, the carry falls between a label and the next one's
        // prefix. The smallest start is 1 because a step also hashes leaf i - 1.
        for (std::uint64_t first : {std::uint64_t{1}, std::uint64_t{0xfffffffe}, std::uint64_t{0x100000000},
                                    std::uint64_t{0x7654321000000000}}) {
            for (std::size_t chains : {half, std::size_t{1}, half - 1}) {
                SCOPED_TRACE(std::to_string(first) + " chains " + std::to_string(chains));
                const std::vector<Hash32> seeds = random_hashes(chains, rng);
                const Hash32 zero{};
                std::vector<std::uint32_t> state(STEP_STATE_WORDS);
                // The caller puts both keys into the state before label_steps_start; the steps get
                // them from nowhere else.
                std::copy_n(label_key().begin(), 8, state.begin() + STEP_LABEL_KEY);
                std::copy_n(leaf_key().begin(), 8, state.begin() + STEP_LEAF_KEY);
                std::vector<const std::uint8_t*> seed_rows(2 * half, zero.data());
                // Chain c uses lanes c and c + half, and both must point to the same seed.
                for (std::size_t c = 0; c < chains; ++c) seed_rows[c] = seed_rows[c + half] = seeds[c].data();
                k->fns->label_steps_start(state.data(), seed_rows.data(), first);
                // Indices must follow one another without a gap, since each step leaves in the
                // state the prefix that the next one consumes.
                for (std::uint64_t i = first; i < first + 3; ++i) {
                    const std::vector<Hash32> parents = random_hashes(2 * half, rng);
                    // The extra last row takes the output of idle lanes, which all write there.
                    // Without it they would need null checks or would overwrite real results.
                    std::vector<Hash32> out(2 * half + 1);
                    std::vector<const std::uint8_t*> in(2 * half, zero.data());
                    std::vector<std::uint8_t*> to(2 * half, out.back().data());
                    for (std::size_t c = 0; c < chains; ++c) {
                        // The first half of the pointers gives the previous labels, the second
                        // half the antecedents.
                        in[c] = parents[2 * c].data();
                        in[c + half] = parents[2 * c + 1].data();
                        to[c] = out[c].data();
                        to[c + half] = out[c + half].data();
                    }
                    k->fns->label_steps(state.data(), i, in.data(), to.data());
                    for (std::size_t c = 0; c < chains; ++c) {
                        const auto index = le64(i);
                        ASSERT_EQ(out[c], tagged_hash(TAG_LABEL, {seeds[c], index, parents[2 * c], parents[2 * c + 1]}))
                            << "label " << i << " chain " << c;
                        // The previous label is itself label i - 1, so its leaf hash comes out of
                        // the same step, from the second half of the lanes. The parents are fresh
                        // random rows here, not the output of the step before.
                        ASSERT_EQ(out[c + half], leaf_hash(i - 1, parents[2 * c])) << "leaf " << i - 1 << " chain " << c;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace vesk::blake3
