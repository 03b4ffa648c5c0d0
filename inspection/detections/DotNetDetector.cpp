// .NET assemblies: the runtime header (data directory 14), the metadata root's version text and
// the header's flags.
#include <algorithm>
#include <string>

#include "inspection/detections/DetectionContext.h"
#include "inspection/directories/Clr.h"

namespace tarsik::detections {

namespace {

constexpr std::size_t StringsLimit = std::size_t{4} << 20;

// ConfuserEx marks what it protected with an attribute of its own, whose name stays in the
// metadata's string heap.
void DetectConfuser(const TDetectionContext& context, const TClrHeader& clr, TFindings& findings) {
    if (!clr.Metadata) return;
    for (const TClrStream& stream : clr.Metadata->Streams) {
        if (stream.Name != "#Strings") continue;
        const std::uint64_t rva = std::uint64_t{clr.MetaData.VirtualAddress} + stream.Offset;
        if (rva > 0xFFFFFFFF) return;
        const TMappedRva mapped = context.Map().Map(static_cast<std::uint32_t>(rva));
        const auto size = static_cast<std::size_t>(
            std::min<std::uint64_t>({stream.Size, mapped.Contiguous, StringsLimit}));
        if (size == 0) return;
        const auto bytes = context.Reader().Bytes(mapped.FileOffset, size);
        if (!bytes) return;
        if (const auto at = FindText(*bytes, "ConfusedByAttribute"))
            findings.push_back({TDetectionKind::Protector, "ConfuserEx", std::nullopt,
                                "\"ConfusedByAttribute\" in the metadata's #Strings at " +
                                    Hex(mapped.FileOffset + *at)});
        return;
    }
}

}  // namespace

void DetectDotNet(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    const auto& clr = context.Clr();
    // The runtime header of every .NET release says 2.x, and is the whole 72 bytes.
    if (!clr || clr->MajorRuntimeVersion != 2 || clr->HeaderSize < 72) return;
    const auto& entry = context.Directories()[TDirectory::ClrRuntime];
    std::string evidence = "runtime header (data directory 14)";
    if (entry) evidence += " at RVA " + Hex(entry->VirtualAddress);
    evidence += ", runtime " + std::to_string(clr->MajorRuntimeVersion) + "." +
                std::to_string(clr->MinorRuntimeVersion);
    std::optional<std::string> version;
    if (clr->Metadata) {
        const std::string shown =
            PrintablePrefix(std::as_bytes(std::span(clr->Metadata->Version)), 64);
        // A version cut by the end of the file is no version.
        if (!shown.empty() && !clr.Notes.CutShort) version = shown;
        evidence += "; metadata root at RVA " + Hex(clr->MetaData.VirtualAddress);
        if (version) evidence += " records " + *version;
    } else {
        evidence += "; no metadata root where it points";
    }
    std::string flags;
    auto add = [&](std::string_view text) {
        flags += flags.empty() ? "; " : ", ";
        flags += text;
    };
    if (clr->Flags & ClrIlOnly) add("IL only");
    if (clr->Flags & Clr32BitRequired)
        add(clr->Flags & Clr32BitPreferred ? "32 bits preferred" : "32 bits required");
    if (clr->Flags & ClrStrongNameSigned) add("strong-name signed");
    findings.push_back({TDetectionKind::Format, ".NET", version, evidence + flags});
    DetectConfuser(context, *clr, findings);
}

}  // namespace tarsik::detections
