// Installers: NSIS's data appended after its stub, Inno Setup's loader and setup data, WiX
// Burn's section, Squirrel's stub, and the self-extracting archives' data after the image.
#include <algorithm>
#include <array>
#include <string>

#include "inspection/detections/DetectionContext.h"

namespace tarsik::detections {

namespace {

constexpr std::uint32_t RtManifest = 24;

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

// Where the manifest the reader read lies: the first RT_MANIFEST leaf.
std::uint64_t ManifestOffset(const TDetectionContext& context) {
    const auto range = context.Resource(RtManifest, {});
    return range ? range->Offset : 0;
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
    if (const auto& manifest = context.Manifest()) {
        const std::string& text = manifest->Text;
        constexpr std::string_view Product = "Nullsoft Install System v";
        if (const std::size_t at = text.find(Product); at != std::string::npos) {
            std::string shown =
                PrintablePrefix(std::as_bytes(std::span(text)).subspan(at + Product.size()), 64);
            shown = shown.substr(0, shown.find_first_of("< \""));
            if (!shown.empty()) version = shown;
        }
        if (version || text.find("Nullsoft.NSIS.exehead") != std::string::npos) {
            if (!evidence.empty()) evidence += "; ";
            evidence += "the stub's manifest at " + Hex(ManifestOffset(context)) +
                        (version ? " names Nullsoft Install System v" + *version
                                 : " names Nullsoft.NSIS.exehead");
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
    // The setup program's manifest names it, where the loader's table is not found (the
    // setup stub itself, or a layout this reader does not know).
    if (!table) {
        const auto& manifest = context.Manifest();
        if (!manifest) return;
        const std::size_t at = manifest->Text.find("JR.Inno.Setup");
        if (at == std::string::npos) return;
        findings.push_back({TDetectionKind::Installer, "Inno Setup", std::nullopt,
                            "the manifest at " + Hex(ManifestOffset(context)) +
                                " names the assembly \"JR.Inno.Setup\""});
        return;
    }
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

struct TOverlayMark {
    std::string_view Bytes;
    std::string_view Name;
    std::string_view Shown;
};

// Self-extracting archives and setup programs whose data follows the image, each found by the
// signature its data starts with.
constexpr std::array<TOverlayMark, 4> OverlayMarks{{
    {"7z\xBC\xAF\x27\x1C", "7-Zip SFX", "7z archive signature (\"7z\\xBC\\xAF\\x27\\x1C\")"},
    {std::string_view("Rar!\x1A\x07\x01\x00", 8), "RAR SFX",
     "RAR 5 archive signature (\"Rar!\\x1A\\x07\\x01\\x00\")"},
    {std::string_view("Rar!\x1A\x07\x00", 7), "RAR SFX",
     "RAR archive signature (\"Rar!\\x1A\\x07\\x00\")"},
    {"InstallShield", "InstallShield", "\"InstallShield\""},
}};

void DetectOverlayInstallers(TDetectionContext& context, TFindings& findings) {
    const auto overlay = context.Overlay();
    if (!overlay) return;
    const auto head = context.Reader().Bytes(
        overlay->Offset, static_cast<std::size_t>(std::min<std::uint64_t>(overlay->Size, 16)));
    if (!head) return;
    for (const TOverlayMark& mark : OverlayMarks) {
        if (!StartsWith(*head, mark.Bytes)) continue;
        findings.push_back({TDetectionKind::Installer, std::string(mark.Name), std::nullopt,
                            "data after the image at " + Hex(overlay->Offset) +
                                " starts with the " + std::string(mark.Shown)});
        return;
    }
}

// WiX's bootstrapper keeps its container table in a section of its own.
void DetectWixBurn(TDetectionContext& context, TFindings& findings) {
    const auto& sections = context.Report().Sections;
    for (std::size_t i = 0; i < std::min(sections.size(), MaxNamedRows); ++i) {
        if (sections[i].Name != ".wixburn") continue;
        findings.push_back({TDetectionKind::Installer, "WiX Burn", std::nullopt,
                            "section \".wixburn\" (row " + std::to_string(i + 1) + ")"});
        return;
    }
}

// Squirrel's setup stub names its log and temporary folder in UTF-16 in its read-only data. Its
// version resource, while it still names the stub's placeholder product, gives Squirrel's release.
void DetectSquirrel(TDetectionContext& context, TFindings& findings) {
    const auto& hits = context.Hits(TMark::SquirrelSetup);
    if (hits.empty()) return;
    std::string evidence = "the setup stub's \"SquirrelSetup.log\" (UTF-16) in " +
                           std::string(context.MarkSection()) + " at " + Hex(hits.front().Offset);
    const auto version = ProductVersion(context, "Squirrel-based application");
    if (version)
        evidence +=
            "; the stub's own version resource (\"Squirrel-based application\") gives " + *version;
    findings.push_back({TDetectionKind::Installer, "Squirrel", version, evidence});
}

}  // namespace

void DetectInstallers(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    DetectNsis(context, findings);
    DetectInno(context, findings);
    DetectWixBurn(context, findings);
    DetectSquirrel(context, findings);
    DetectOverlayInstallers(context, findings);
}

}  // namespace tarsik::detections
