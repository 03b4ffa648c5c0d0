#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "inspection/image/Entropy.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RawData.h"
#include "inspection/io/FileSource.h"
#include "platform/FileHashes.h"

namespace tarsik::platform {

// What the file's bytes themselves say, beyond its headers.
struct TContentFacts {
    TFileHashes Hashes;
    TEntropies Entropy;
    std::optional<TByteRange> Overlay;
};

// Hashes and entropies from one pass over every byte of the file. None when the file changed
// size since it was opened; raises EFileReadError when a read fails and platform::EHashError when
// hashing does.
std::optional<TContentFacts> MeasureContent(const TFileSource& file, const TImageReport& report);

// Told after each block how many of the file's bytes were measured so far; false stops the pass.
using TMeasureProgress = std::function<bool(std::uint64_t done, std::uint64_t size)>;

// The same, reporting its progress; none also when progress stopped it.
std::optional<TContentFacts> MeasureContent(const TFileSource& file, const TImageReport& report,
                                            const TMeasureProgress& progress);

}  // namespace tarsik::platform
