#include "facts/Content.h"

#include "inspection/io/FilePass.h"
#include "platform/Authenticode.h"

namespace tarsik::facts {

namespace {
// Large enough that a call per block costs nothing; small enough to stay in the processor's cache
// while the digests and the entropy count read it, and for the allocator to hand the same memory
// back file after file rather than map fresh pages each time.
constexpr std::size_t BlockSize = std::size_t{1} << 16;

// Unwinds the pass out of ReadEveryByte once progress asked it to stop.
struct TStopped {};
}  // namespace

std::optional<TContentFacts> MeasureContent(const TFileSource& file, const TImageReport& report,
                                            const std::optional<TAuthenticodeRequest>& authenticode,
                                            const TMeasureProgress& progress) {
    const std::uint64_t size = file.Size();
    platform::THasher hasher;
    TEntropyScan entropy(report.Sections, size);
    std::unique_ptr<platform::TAuthenticodeHasher> signedHasher;
    std::optional<TSkippingFeed> signedPart;
    if (authenticode) signedHasher = platform::TAuthenticodeHasher::Create(authenticode->Algorithm);
    if (signedHasher)
        signedPart.emplace(authenticode->Skips,
                           [&](std::span<const std::byte> bytes) { signedHasher->Update(bytes); });
    try {
        const bool whole = ReadEveryByte(file, BlockSize, [&](std::span<const std::byte> block) {
            hasher.Update(block);
            entropy.Add(block);
            if (signedPart) signedPart->Add(block);
            if (progress && !progress(entropy.Position(), size)) throw TStopped{};
        });
        if (!whole) return std::nullopt;
    } catch (const TStopped&) {
        return std::nullopt;
    }
    TContentFacts facts{
        std::move(hasher).Finish(), entropy.Result(), FindOverlay(report, size), {}};
    if (signedHasher) facts.AuthenticodeDigest = std::move(*signedHasher).Finish();
    return facts;
}

}  // namespace tarsik::facts
