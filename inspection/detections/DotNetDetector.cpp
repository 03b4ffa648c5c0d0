// .NET assemblies: the runtime header (data directory 14), the metadata root's version text and
// the header's flags.
#include <string>

#include "inspection/detections/DetectionContext.h"
#include "inspection/directories/Clr.h"

namespace tarsik::detections {

void DetectDotNet(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    const auto clr = ReadClrHeader(TImageContext(context.Source(), context.Report()));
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
        if (!shown.empty() && !clr->Notes.CutShort) version = shown;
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
}

}  // namespace tarsik::detections
