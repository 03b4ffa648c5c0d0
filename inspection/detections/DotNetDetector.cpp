// .NET assemblies: the runtime header (data directory 14), the metadata root's version text and
// the header's flags.
#include <string>

#include "inspection/detections/DetectionContext.h"

namespace tarsik::detections {

namespace {

constexpr std::uint32_t ClrHeaderSize = 72;
constexpr std::uint32_t MetadataSignature = 0x424A5342;  // "BSJB"
constexpr std::size_t MaxVersionLength = 255;

constexpr std::uint32_t IlOnly = 0x1;
constexpr std::uint32_t Requires32Bit = 0x2;
constexpr std::uint32_t StrongNameSigned = 0x8;
constexpr std::uint32_t Prefers32Bit = 0x20000;

// What the detector needs of the runtime header and the metadata root.
struct TClrFacts {
    std::uint64_t HeaderOffset = 0;
    bool PastDirectoryCount = false;
    std::uint16_t MajorRuntime = 0, MinorRuntime = 0;
    std::uint32_t Flags = 0;
    std::optional<std::uint64_t> MetadataOffset;
    std::optional<std::string> Version;
};

// The smallest reading of the runtime header and metadata root this detector needs; none when
// the header is not wholly in the file or is not one.
std::optional<TClrFacts> ReadClrFacts(const TDetectionContext& context) {
    const auto& entry = context.Directories()[TDirectory::ClrRuntime];
    // The runtime reads entry 14 even past a smaller NumberOfRvaAndSizes; the header block holds
    // it for a 32-bit image.
    const std::uint32_t rva =
        entry ? entry->VirtualAddress : context.Headers().DirectoryAddress(TDirectory::ClrRuntime);
    if (rva == 0) return std::nullopt;
    const auto at = context.Map().MapRange(rva, ClrHeaderSize);
    if (!at) return std::nullopt;
    const TCheckedReader& reader = context.Reader();
    const auto size = reader.U32(*at);
    if (!size || *size < ClrHeaderSize) return std::nullopt;
    TClrFacts facts;
    facts.HeaderOffset = *at;
    facts.PastDirectoryCount = !entry;
    facts.MajorRuntime = reader.U16(*at + 4).value_or(0);
    facts.MinorRuntime = reader.U16(*at + 6).value_or(0);
    facts.Flags = reader.U32(*at + 16).value_or(0);
    const std::uint32_t metadataRva = reader.U32(*at + 8).value_or(0);
    const auto root = context.Map().MapRange(metadataRva, 16);
    if (!root || reader.U32(*root) != MetadataSignature) return facts;
    facts.MetadataOffset = *root;
    const std::uint32_t length = reader.U32(*root + 12).value_or(0);
    const auto text = reader.AsciiZ(*root + 16, std::min<std::size_t>(length, MaxVersionLength));
    const std::string version =
        PrintablePrefix(std::as_bytes(std::span(text.Text)), MaxVersionLength);
    if (!version.empty() && text.End != TStringEnd::FileEnded) facts.Version = version;
    return facts;
}

}  // namespace

void DetectDotNet(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    const auto clr = ReadClrFacts(context);
    // The runtime header of every .NET release says 2.x.
    if (!clr || clr->MajorRuntime != 2) return;
    std::string evidence =
        "runtime header (data directory 14" +
        std::string(clr->PastDirectoryCount ? ", past NumberOfRvaAndSizes" : "") + ") at " +
        Hex(clr->HeaderOffset) + ", runtime " + std::to_string(clr->MajorRuntime) + "." +
        std::to_string(clr->MinorRuntime);
    if (clr->MetadataOffset) {
        evidence += "; metadata root at " + Hex(*clr->MetadataOffset);
        if (clr->Version) evidence += " records " + *clr->Version;
    } else {
        evidence += "; no metadata root where it points";
    }
    std::string flags;
    auto add = [&](std::string_view text) {
        flags += flags.empty() ? "; " : ", ";
        flags += text;
    };
    if (clr->Flags & IlOnly) add("IL only");
    if (clr->Flags & Requires32Bit)
        add(clr->Flags & Prefers32Bit ? "32 bits preferred" : "32 bits required");
    if (clr->Flags & StrongNameSigned) add("strong-name signed");
    findings.push_back({TDetectionKind::Format, ".NET", clr->Version, evidence + flags});
}

}  // namespace tarsik::detections
