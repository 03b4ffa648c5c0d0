#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/directories/Imports.h"
#include "inspection/image/DataDirectories.h"
#include "inspection/image/FileKind.h"
#include "inspection/image/ImageReport.h"

namespace tarsik {

enum class TSeverity { Info, Low, Medium, High };
std::string_view SeverityName(TSeverity severity);  // "info", "low", "medium", "high"

// Where an indicator's evidence is shown: the tab, and the row in that tab's list.
enum class TEvidencePlace { Headers, Sections, Imports, Tls, Signature, Overlay };
std::string_view EvidencePlaceName(TEvidencePlace place);  // "headers", "sections", ...

struct TIndicator {
    std::string_view Id;  // stable, for scripts: "section-writable-executable", ...
    TSeverity Severity = TSeverity::Info;
    std::string Sentence;  // what it means, in a sentence
    std::string Evidence;  // what in the file says so
    TEvidencePlace Place = TEvidencePlace::Headers;
    std::optional<std::size_t> Row;       // the row in the place's list
    std::optional<std::uint64_t> Offset;  // where in the file
};

// What the rules look at, gathered once elsewhere; a fact left unset fires nothing.
struct TIndicatorInput {
    const TImageReport* Image = nullptr;
    // The sections' names with long names resolved; the rows' own names when empty.
    std::span<const std::string> SectionNames;
    // One per section row (none for a section without raw data); empty when not measured.
    std::span<const std::optional<double>> SectionEntropy;
    const TImports* Imports = nullptr;  // none when not read
    // The file's directory array, as the readers took it; none when not read.
    const TDataDirectories* Directories = nullptr;
    std::size_t TlsCallbacks = 0;
    std::optional<std::uint32_t> ComputedChecksum;
    std::optional<bool> DigestMatches;  // none for an unsigned file or one not checked
    std::optional<TOverlay> Overlay;
    std::optional<TFileClass> Kind;
    std::uint64_t Now = 0;  // seconds since 1970, for a timestamp in the future; 0 to skip
};

// Every rule that fires, in a fixed order (the rules' order, then row order).
std::vector<TIndicator> FindIndicators(const TIndicatorInput& input);

// The ids of every rule, in that order.
std::span<const std::string_view> IndicatorIds();

// Section names the common toolchains write; any other is worth a look.
bool IsUsualSectionName(std::string_view name);

// A raw size of 0 with a virtual size at least this large: room made for unpacked code.
inline constexpr std::uint32_t LargeVirtualSize = 0x10000;
// At most this many imported functions in all, with a packed-looking section: likely packed.
inline constexpr std::size_t FewImports = 10;

}  // namespace tarsik
