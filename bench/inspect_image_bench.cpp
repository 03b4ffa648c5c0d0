#include <benchmark/benchmark.h>

#include <vector>

#include "inspection/image/ImageReport.h"

namespace {

// A header that claims 65535 sections over a small file: the cost must follow the file's size.
void BM_InspectImageClaimedSections(benchmark::State& state) {
    std::vector<std::byte> file(static_cast<std::size_t>(state.range(0)), std::byte{0});
    file[0] = std::byte{'M'};
    file[1] = std::byte{'Z'};
    file[60] = std::byte{0x40};
    file[0x40] = std::byte{'P'};
    file[0x41] = std::byte{'E'};
    file[0x46] = std::byte{0xFF};
    file[0x47] = std::byte{0xFF};
    file[0x54] = std::byte{224};
    const tarsik::TMemorySource source(file);
    for (auto _ : state) benchmark::DoNotOptimize(tarsik::InspectImage(source));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_InspectImageClaimedSections)->Arg(1024)->Arg(64 * 1024)->Arg(4 * 1024 * 1024);

}  // namespace

BENCHMARK_MAIN();
