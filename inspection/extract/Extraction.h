#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/image/ImageContext.h"
#include "inspection/directories/Resources.h"
#include "inspection/io/CheckedReader.h"

namespace tarsik {

enum class TPieceKind { Resource, Icon, Manifest, VersionInfo, Section, Overlay, CertificateTable };

// One piece of a file that can be saved on its own: a run of the file's bytes, or bytes made
// from several runs (the icon, as an .ico file).
struct TFilePiece {
    TPieceKind Kind = TPieceKind::Resource;
    // A file name that says what the piece is, made only of letters, digits, '.', '_' and '-',
    // never "." or "..", so that it names a file right inside whatever folder it is written to.
    std::string Name;
    std::uint64_t Offset = 0;  // in the file, when Made is empty
    std::uint64_t Size = 0;
    std::optional<std::vector<std::byte>> Made;
    std::optional<std::size_t> Index;  // the section row or resource leaf it comes from

    bool operator==(const TFilePiece&) const = default;
};

struct TExtractionPlan {
    std::vector<TFilePiece> Pieces;
    TParseNotes Notes;  // pieces left out, and why
};

// What all pieces together may hold, in multiples of the file's size: resources may point at
// the same bytes thousands of times.
inline constexpr std::uint64_t MaxExtractedPerFileByte = 4;

// Every piece of the file: resource leaves, the main icon, the manifest, the version information,
// each section's raw data, the overlay and the certificate table, each clipped to the file and
// named uniquely.
TExtractionPlan PlanExtraction(const TImageContext& image, const TImageReport& report,
                               const TResources& resources);

// Text made into a part of a file name: what is not a letter, a digit, '.', '-' or '_' becomes
// '_', leading dots too, and it is cut to maxLength.
std::string SafeNamePart(std::string_view text, std::size_t maxLength = 48);

// "resource leaf", "icon", "manifest", "version information", "section", "overlay",
// "certificate table".
std::string_view PieceKindText(TPieceKind kind);

}  // namespace tarsik
