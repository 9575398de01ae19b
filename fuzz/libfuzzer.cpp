// libFuzzer's entry point for the one target named by VESK_FUZZ_TARGET at compile time.
#include <cstdio>
#include <cstdlib>

#include "targets.hpp"

namespace vesk::fuzz {
void expect(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}
}  // namespace vesk::fuzz

// Every finding stops the run, except the known report in a library header (ubsan.supp).
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:suppressions=" VESK_UBSAN_SUPPRESSIONS;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VESK_FUZZ_TARGET(vesk::fuzz::Input(data, size));
    return 0;
}
