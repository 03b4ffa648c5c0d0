#include "platform/Content.h"

#include "inspection/io/FilePass.h"

namespace tarsik::platform {

namespace {
// Large enough that a call per block costs nothing, small enough to stay in the cache.
constexpr std::size_t BlockSize = std::size_t{1} << 20;

// Unwinds the pass out of ReadEveryByte once progress asked it to stop.
struct TStopped {};
}  // namespace

std::optional<TContentFacts> MeasureContent(const TFileSource& file, const TImageReport& report) {
    return MeasureContent(file, report, {});
}

std::optional<TContentFacts> MeasureContent(const TFileSource& file, const TImageReport& report,
                                            const TMeasureProgress& progress) {
    const std::uint64_t size = file.Size();
    THasher hasher;
    TEntropyScan entropy(report.Sections, size);
    try {
        const bool whole = ReadEveryByte(file, BlockSize, [&](std::span<const std::byte> block) {
            hasher.Update(block);
            entropy.Add(block);
            if (progress && !progress(entropy.Position(), size)) throw TStopped{};
        });
        if (!whole) return std::nullopt;
    } catch (const TStopped&) {
        return std::nullopt;
    }
    return TContentFacts{std::move(hasher).Finish(), entropy.Result(), FindOverlay(report, size)};
}

}  // namespace tarsik::platform
