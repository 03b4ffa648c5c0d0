// Installers: NSIS's data appended after its stub, and Inno Setup's loader and setup data.
#include <string>

#include "inspection/detections/DetectionContext.h"

namespace tarsik::detections {

namespace {

constexpr std::uint32_t RtManifest = 24;
constexpr std::size_t ManifestLimit = 8192;

// flags, 0xDEADBEEF, "NullsoftInst", the header's length, the length of all the data
constexpr std::size_t NsisHeaderSize = 28;
constexpr std::string_view NsisMarks =
    "\xEF\xBE\xAD\xDE"
    "NullsoftInst";

constexpr std::uint32_t InnoLoaderResource = 11111;
constexpr std::string_view InnoTableMark = "rDlPtS";
constexpr std::string_view InnoDataMark = "Inno Setup Setup Data (";
// The offset table's place of the setup data's offset, the same in every layout that starts with
// the mark above.
constexpr std::uint64_t InnoOffset0 = 32;

std::string AsText(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void DetectNsis(TDetectionContext& context, TFindings& findings) {
    std::string evidence;
    if (const auto overlay = context.Overlay(); overlay && overlay->Size >= NsisHeaderSize) {
        const auto header = context.Reader().Bytes(overlay->Offset, NsisHeaderSize);
        if (header && StartsWith(std::span(*header).subspan(4), NsisMarks))
            evidence = "installer data after the image at " + Hex(overlay->Offset) +
                       " starts with the NSIS header (0xDEADBEEF, \"NullsoftInst\")";
    }
    std::optional<std::string> version;
    if (const auto manifest = context.Resource(RtManifest, {})) {
        const auto bytes = context.Reader().Bytes(
            manifest->Offset,
            static_cast<std::size_t>(std::min<std::uint64_t>(manifest->Size, ManifestLimit)));
        if (bytes) {
            const std::string text = AsText(*bytes);
            constexpr std::string_view Product = "Nullsoft Install System v";
            if (const std::size_t at = text.find(Product); at != std::string::npos) {
                std::string shown =
                    PrintablePrefix(std::span(*bytes).subspan(at + Product.size()), 64);
                shown = shown.substr(0, shown.find_first_of("< \""));
                if (!shown.empty()) version = shown;
            }
            if (version || text.find("Nullsoft.NSIS.exehead") != std::string::npos) {
                if (!evidence.empty()) evidence += "; ";
                evidence += "the stub's manifest at " + Hex(manifest->Offset) +
                            (version ? " names Nullsoft Install System v" + *version
                                     : " names Nullsoft.NSIS.exehead");
            }
        }
    }
    if (!evidence.empty())
        findings.push_back({TDetectionKind::Installer, "NSIS", version, evidence});
}

void DetectInno(TDetectionContext& context, TFindings& findings) {
    const TCheckedReader& reader = context.Reader();
    std::optional<std::uint64_t> table;
    std::string evidence;
    if (const auto resource = context.Resource(RtRcdata, {InnoLoaderResource, {}})) {
        const auto mark = reader.Bytes(resource->Offset, InnoTableMark.size());
        if (mark && StartsWith(*mark, InnoTableMark)) {
            table = resource->Offset;
            evidence = "the loader's offset table (\"rDlPtS\") in resource 11111 at " +
                       Hex(resource->Offset);
        }
    }
    // Older loaders: "Inno" at 0x30 of the DOS header, then the table's file offset.
    if (!table && reader.U32(0x30) == 0x6F6E6E49) {
        const std::uint32_t at = reader.U32(0x34).value_or(0);
        const auto mark = reader.Bytes(at, InnoTableMark.size());
        if (mark && StartsWith(*mark, InnoTableMark)) {
            table = at;
            evidence = "\"Inno\" at 0x30 and the loader's offset table (\"rDlPtS\") at " + Hex(at);
        }
    }
    if (!table) return;
    std::optional<std::string> version;
    if (const auto offset0 = reader.U32(*table + InnoOffset0)) {
        if (const auto data = reader.Bytes(*offset0, 64)) {
            if (StartsWith(*data, InnoDataMark)) {
                std::string shown =
                    PrintablePrefix(std::span(*data).subspan(InnoDataMark.size()), 40);
                shown = shown.substr(0, shown.find(')'));
                if (!shown.empty()) version = shown;
                evidence +=
                    "; setup data \"Inno Setup Setup Data (" + shown + ")\" at " + Hex(*offset0);
            } else if (StartsWith(*data, "zlb\x1a")) {
                evidence += "; compressed setup data (\"zlb\\x1a\") at " + Hex(*offset0);
            }
        }
    }
    findings.push_back({TDetectionKind::Installer, "Inno Setup", version, evidence});
}

}  // namespace

void DetectInstallers(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    DetectNsis(context, findings);
    DetectInno(context, findings);
}

}  // namespace tarsik::detections
