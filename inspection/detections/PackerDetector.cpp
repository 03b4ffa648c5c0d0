// Packers and protectors that name their sections, and UPX's own header after the section table.
// Each finding says which mark fired.
#include <algorithm>
#include <array>
#include <string>

#include "inspection/detections/DetectionContext.h"

namespace tarsik::detections {

namespace {

struct TSectionMark {
    std::string_view Section;
    std::string_view Name;
    TDetectionKind Kind;
};

// Names their own tools give these sections; a name alone is the evidence, as it is for every
// reader of such files, and the finding says so.
constexpr std::array<TSectionMark, 20> SectionMarks{{
    {"UPX0", "UPX", TDetectionKind::Packer},
    {"UPX1", "UPX", TDetectionKind::Packer},
    {".MPRESS1", "MPRESS", TDetectionKind::Packer},
    {".MPRESS2", "MPRESS", TDetectionKind::Packer},
    {".aspack", "ASPack", TDetectionKind::Packer},
    {".adata", "ASPack", TDetectionKind::Packer},
    {"PEC2", "PECompact", TDetectionKind::Packer},
    {"PEC2TO", "PECompact", TDetectionKind::Packer},
    {"PEC2MO", "PECompact", TDetectionKind::Packer},
    {"pec1", "PECompact", TDetectionKind::Packer},
    {".petite", "Petite", TDetectionKind::Packer},
    {".themida", "Themida", TDetectionKind::Protector},
    {".winlice", "WinLicense", TDetectionKind::Protector},
    {".vmp0", "VMProtect", TDetectionKind::Protector},
    {".vmp1", "VMProtect", TDetectionKind::Protector},
    {".vmp2", "VMProtect", TDetectionKind::Protector},
    {".enigma1", "Enigma Protector", TDetectionKind::Protector},
    {".enigma2", "Enigma Protector", TDetectionKind::Protector},
    {"MEW", "MEW", TDetectionKind::Packer},
    {".nsp0", "NsPack", TDetectionKind::Packer},
}};

constexpr std::string_view UpxMark = "UPX!";
// UPX writes its version ("4.24", "3.96") and "UPX!" just before its packed header, right after
// the section table: within the headers' first pages.
constexpr std::size_t UpxHeaderWindow = 0x1000;

bool IsDigit(std::byte b) {
    const auto c = std::to_integer<unsigned char>(b);
    return c >= '0' && c <= '9';
}

// "4.24\0UPX!" or "3.96\0\0UPX!": the version the packer wrote before its mark.
std::optional<std::string> UpxVersion(std::span<const std::byte> bytes, std::size_t mark) {
    std::size_t end = mark;
    while (end > 0 && bytes[end - 1] == std::byte{0} && mark - end < 4) --end;
    std::size_t start = end;
    while (start > 0 && end - start < 8 &&
           (IsDigit(bytes[start - 1]) || bytes[start - 1] == std::byte{'.'}))
        --start;
    if (end - start < 3 || !IsDigit(bytes[start])) return std::nullopt;
    std::string version = PrintablePrefix(bytes.subspan(start, end - start), 8);
    if (version.find('.') == std::string::npos) return std::nullopt;
    return version;
}

}  // namespace

void DetectPackers(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    const auto& sections = context.Report().Sections;
    const std::size_t rows = std::min(sections.size(), MaxNamedRows);
    std::vector<std::string_view> named;  // each tool once, in the order of the table
    std::vector<std::string> evidence;
    std::vector<TDetectionKind> kinds;
    for (const TSectionMark& mark : SectionMarks) {
        for (std::size_t i = 0; i < rows; ++i) {
            if (sections[i].Name != mark.Section) continue;
            const std::string found =
                "section \"" + std::string(mark.Section) + "\" (row " + std::to_string(i + 1) + ")";
            std::size_t at = 0;
            while (at < named.size() && named[at] != mark.Name) ++at;
            if (at == named.size()) {
                named.push_back(mark.Name);
                evidence.push_back(found);
                kinds.push_back(mark.Kind);
            } else {
                evidence[at] += ", " + found;
            }
            break;
        }
    }
    for (std::size_t n = 0; n < named.size(); ++n) {
        std::optional<std::string> version;
        std::string text = evidence[n];
        if (named[n] == "UPX") {
            const std::uint64_t from = 0;
            const auto block =
                context.Reader().Bytes(from, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                 UpxHeaderWindow, context.Reader().Size())));
            if (block) {
                if (const auto at = FindText(*block, UpxMark)) {
                    version = UpxVersion(*block, *at);
                    text += "; \"UPX!\" at " + Hex(from + *at);
                    if (version) text += " after version " + *version;
                }
            }
        }
        findings.push_back({kinds[n], std::string(named[n]), version, text});
    }
}

}  // namespace tarsik::detections
