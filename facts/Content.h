#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inspection/directories/Certificates.h"
#include "inspection/image/Entropy.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RawData.h"
#include "inspection/io/FileSource.h"
#include "platform/FileHashes.h"

namespace tarsik::facts {

// What the file's bytes themselves say, beyond its headers.
struct TContentFacts {
    platform::TFileHashes Hashes;
    TEntropies Entropy;
    std::optional<TByteRange> Overlay;
    // The file's Authenticode digest, when one was asked for.
    std::optional<std::vector<std::byte>> AuthenticodeDigest;
};

// An Authenticode digest to make in the same pass: its algorithm ("SHA-256", ...) and the runs of
// the file it leaves out.
struct TAuthenticodeRequest {
    std::string Algorithm;
    TAuthenticodeSkips Skips{};
};

// Told after each block how many of the file's bytes were measured so far; false stops the pass.
using TMeasureProgress = std::function<bool(std::uint64_t done, std::uint64_t size)>;

// Hashes and entropies, and the Authenticode digest when asked for one, from one pass over every
// byte of the file. None when the file changed size since it was opened, or when progress, given,
// stopped the pass; raises EFileReadError when a read fails and platform::EHashError when hashing
// does. An algorithm the system does not have gives no Authenticode digest.
std::optional<TContentFacts> MeasureContent(
    const TFileSource& file, const TImageReport& report,
    const std::optional<TAuthenticodeRequest>& authenticode = std::nullopt,
    const TMeasureProgress& progress = {});

}  // namespace tarsik::facts
