#pragma once

#include <optional>

#include "inspection/image/Entropy.h"
#include "inspection/io/FileSource.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RawData.h"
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

}  // namespace tarsik::platform
