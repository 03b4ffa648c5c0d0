#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "inspection/directories/Imports.h"
#include "inspection/image/DataDirectories.h"
#include "inspection/image/Entropy.h"
#include "inspection/image/FileKind.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/SectionNames.h"
#include "inspection/indicators/Indicators.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

// The facts the indicators read, gathered from a file by the core's own readers, for callers that
// have not gathered them already (tests, tools). One pass over the file's bytes gives the entropy
// and the checksum together. The signature's digest is the platform's to check: set
// DigestMatches on the result when it is known.
struct TIndicatorFacts {
    TImageReport Image;
    TSectionNames Names;
    TEntropies Entropy;
    TDataDirectories Directories;
    TImports Imports;
    std::size_t TlsCallbacks = 0;
    std::optional<std::uint32_t> ComputedChecksum;
    std::optional<bool> DigestMatches;
    TOverlay Overlay;
    TFileClass Kind;
    std::uint64_t Now = 0;

    // Points into this object: valid while it lives and is not moved.
    TIndicatorInput Input() const;
};

TIndicatorFacts GatherIndicatorFacts(const TFileSource& file, std::uint64_t now);

}  // namespace tarsik
