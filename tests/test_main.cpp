// The tests' main: GoogleTest's, after the CPU-feature mask in VESK_IA32CAP (when it is set) has
// been applied to the kernel choice, so that the kernels of a smaller CPU can be tested on a larger
// one, e.g. VESK_IA32CAP=":~0x10000" for AVX2 on an AVX-512 machine. The program itself reads no
// environment variable; the tests that start it (cli_tests) keep GoogleTest's own main.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "crypto/blake3/cpu_features.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (const char* text = std::getenv("VESK_IA32CAP")) {
        const auto mask = vesk::blake3::parse_cpuid_mask(text);
        if (!mask) {
            std::fprintf(stderr, "VESK_IA32CAP=\"%s\" is not a mask of the form [~]A[:[~]B]\n", text);
            return 2;
        }
        vesk::blake3::mask_cpu_features(*mask);
    }
    return RUN_ALL_TESTS();
}
