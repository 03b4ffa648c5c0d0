#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarsik {

// What a finding says made or wrapped the file.
enum class TDetectionKind { Compiler, Linker, Runtime, Library, Installer, Packer, Loader, Format };

// "compiler", "linker", ... as the reports write the kind.
std::string_view KindName(TDetectionKind kind);

// One thing the file's own structure shows about its making, with what shows it.
struct TDetection {
    TDetectionKind Kind = TDetectionKind::Format;
    std::string Name;                    // "Go", "GNU ld", "NSIS", ...
    std::optional<std::string> Version;  // only where the file records one
    // Where in the file, and what was found there. Texts from the file (section names, versions)
    // are taken byte for byte, as section names are everywhere.
    std::string Evidence;
    bool operator==(const TDetection&) const = default;
};

}  // namespace tarsik
