// The database linter on an arbitrary database text.
#include <cstdio>
#include <cstdlib>

#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string problem =
        tarsik::fuzz::LintOnce(std::as_bytes(std::span<const std::uint8_t>(data, size)));
    if (!problem.empty()) {
        std::fprintf(stderr, "fuzz_lint: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
