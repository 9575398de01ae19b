// The CPU-feature mask of the benchmarks, so that the kernels of a smaller CPU can be measured on
// a larger one: --ia32cap=MASK on the command line (taken out before Google Benchmark reads it),
// else VESK_IA32CAP from the environment, in the form that crypto/blake3/cpu_features.hpp reads,
// e.g. --ia32cap=:~0x10000 for AVX2 on an AVX-512 machine. False, having said why, for a mask
// of another form.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "crypto/blake3/cpu_features.hpp"

inline bool apply_cpu_mask(int& argc, char** argv) {
    constexpr std::string_view OPTION = "--ia32cap=";
    std::optional<std::string_view> text;
    if (const char* env = std::getenv("VESK_IA32CAP")) text = env;
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        if (arg.starts_with(OPTION))
            text = arg.substr(OPTION.size());
        else
            argv[kept++] = argv[k];
    }
    argc = kept;
    argv[argc] = nullptr;
    if (!text) return true;
    const auto mask = vesk::blake3::parse_cpuid_mask(*text);
    if (!mask) {
        std::fprintf(stderr, "CPU-feature mask \"%.*s\" is not of the form [~]A[:[~]B]\n", static_cast<int>(text->size()),
                     text->data());
        return false;
    }
    vesk::blake3::mask_cpu_features(*mask);
    return true;
}
