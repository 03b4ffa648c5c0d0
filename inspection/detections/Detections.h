#pragma once

#include <optional>
#include <span>
#include <vector>

#include "inspection/detections/Detection.h"
#include "inspection/directories/Clr.h"
#include "inspection/directories/Debug.h"
#include "inspection/directories/Imports.h"
#include "inspection/directories/Resources.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RichHeader.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

// What built, linked, wraps or packed the file, read from its structure: headers, a few
// directories and resources, the overlay's first bytes and bounded scans of a few sections. No
// guesses: a file that shows nothing has no findings. Findings come in a fixed order: what the
// file is (.NET, EFI) first, then the installer or bundler that wraps it, what built it (the
// language before its compiler and linker), and the packers and the packer sign last.
//
// sectionEntropies, one per section row as TEntropyScan measures them, spares a second look at
// the entry point's section; when empty, that section's entropy is measured here (its first
// EntropySampleLimit bytes). readers are the directory readers' results where the caller has
// them. Raises EFileReadError when a read fails.
// What the directory readers made of the file, for the detections to take instead of reading it
// a second time. Each left null is read here, by the same reader, when a detection needs it.
struct TReaderResults {
    const TImports* Imports = nullptr;
    const TResources* Resources = nullptr;
    const TRead<TManifest>* Manifest = nullptr;
    const TRead<TVersionInfo>* VersionInfo = nullptr;
    const TRead<TClrHeader>* Clr = nullptr;
    const std::optional<TRichHeader>* Rich = nullptr;
    const TDebugDirectory* Debug = nullptr;
};

std::vector<TDetection> Detect(const TFileSource& file, const TImageReport& report,
                               std::span<const std::optional<double>> sectionEntropies = {},
                               const TReaderResults& readers = {});

inline constexpr std::uint64_t EntropySampleLimit = std::uint64_t{32} << 20;

}  // namespace tarsik
