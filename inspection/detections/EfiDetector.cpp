// EFI images: the subsystem, what gnu-efi's conversion from ELF leaves, the components an .sbat
// section lists, the Linux kernel's EFI stub and systemd's boot programs and kernel images.
#include <array>
#include <string>

#include "inspection/detections/DetectionContext.h"

namespace tarsik::detections {

namespace {

constexpr std::size_t SbatLimit = 4096;
constexpr std::size_t MaxSbatLines = 32;

struct TEfiSubsystem {
    std::uint16_t Subsystem;
    std::string_view Name;
};
constexpr std::array<TEfiSubsystem, 4> EfiSubsystems{{
    {10, "EFI application"},
    {11, "EFI boot-service driver"},
    {12, "EFI run-time driver"},
    {13, "EFI ROM image"},
}};

struct TSbatComponent {
    std::string_view Component;
    std::string_view Name;
};
constexpr std::array<TSbatComponent, 7> SbatComponents{{
    {"shim", "shim"},
    {"grub", "GRUB"},
    {"systemd", "systemd-boot"},
    {"systemd-boot", "systemd-boot"},
    {"systemd-stub", "systemd-stub"},
    {"linux", "Linux kernel"},
    {"fwupd-efi", "fwupd"},
}};

std::vector<std::string> Fields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        fields.emplace_back(line.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return fields;
}

// A section's text, up to its first zero byte and within its virtual size.
std::string SectionText(const TDetectionContext& context, std::size_t row, std::size_t limit) {
    const TSectionRow& section = context.Report().Sections[row];
    if (section.VirtualSize != 0) limit = std::min<std::size_t>(limit, section.VirtualSize);
    const std::vector<std::byte> bytes = context.SectionBytes(row, 0, limit);
    std::string text;
    for (const std::byte b : bytes) {
        const char c = std::to_integer<char>(b);
        if (c == '\0') break;
        text += c;
    }
    return text;
}

void DetectSbat(const TDetectionContext& context, std::size_t row, TFindings& findings) {
    const std::string text = SectionText(context, row, SbatLimit);
    const std::uint64_t at = context.SectionFileOffset(row);
    std::size_t start = 0;
    for (std::size_t lines = 0; start < text.size() && lines < MaxSbatLines; ++lines) {
        // The last line may lack its line end.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::uint64_t lineAt = at + start;
        start = end + 1;
        // component, generation, vendor, package, version, URL
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() < 5 || fields[0].empty() || fields[0] == "sbat") continue;
        const std::string& component = fields[0];
        const std::string base = component.substr(0, component.find('.'));
        std::string name = base;
        for (const TSbatComponent& known : SbatComponents)
            if (known.Component == base) name = known.Name;
        if (base != component && !fields[2].empty()) name += " (" + fields[2] + ")";
        const std::string& version = fields[4];
        findings.push_back(
            {TDetectionKind::Loader, PrintablePrefix(std::as_bytes(std::span(name)), 64),
             version.empty()
                 ? std::nullopt
                 : std::optional(PrintablePrefix(std::as_bytes(std::span(version)), 64)),
             ".sbat entry \"" + PrintablePrefix(std::as_bytes(std::span(component)), 64) +
                 "\" at " + Hex(lineAt)});
    }
}

// "#### LoaderInfo: systemd-stub 252.22-1~deb12u1 ####"
void DetectSdMagic(const TDetectionContext& context, std::size_t row, TFindings& findings) {
    const std::string text = SectionText(context, row, 256);
    constexpr std::string_view Mark = "#### LoaderInfo: ";
    if (!text.starts_with(Mark)) return;
    const std::string info = text.substr(Mark.size());
    const std::size_t space = info.find(' ');
    if (space == std::string::npos || space == 0) return;
    std::string version = info.substr(space + 1);
    version = version.substr(0, version.find(' '));
    const auto bytes = [](const std::string& s) { return std::as_bytes(std::span(s)); };
    findings.push_back(
        {TDetectionKind::Loader, PrintablePrefix(bytes(info.substr(0, space)), 64),
         version.empty() || version == "####" ? std::nullopt
                                              : std::optional(PrintablePrefix(bytes(version), 64)),
         "\"LoaderInfo\" text of the .sdmagic section at " + Hex(context.SectionFileOffset(row))});
}

// The x86 boot protocol's setup header ("HdrS" at 0x202) points at the kernel's version text.
void DetectLinuxStub(const TDetectionContext& context, TFindings& findings) {
    const TCheckedReader& reader = context.Reader();
    if (reader.U32(0x202) == 0x53726448) {  // "HdrS"
        std::optional<std::string> version;
        std::string evidence = "x86 boot setup header (\"HdrS\" at 0x202)";
        const std::uint16_t pointer = reader.U16(0x20E).value_or(0);
        if (pointer != 0) {
            const TBoundedString text = reader.AsciiZ(0x200 + std::uint64_t{pointer}, 256);
            const std::string shown = PrintablePrefix(std::as_bytes(std::span(text.Text)), 256);
            if (!shown.empty() && shown.front() >= '0' && shown.front() <= '9') {
                version = shown.substr(0, shown.find(' '));
                evidence += ", kernel version text at " + Hex(0x200 + std::uint64_t{pointer});
            }
        }
        findings.push_back({TDetectionKind::Loader, "Linux kernel EFI stub", version, evidence});
    } else if (reader.U32(0x38) == 0x644D5241) {  // "ARM\x64"
        findings.push_back({TDetectionKind::Loader, "Linux kernel EFI stub", std::nullopt,
                            "arm64 kernel image header (\"ARM\\x64\" at 0x38)"});
    }
}

}  // namespace

void DetectEfi(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    const std::uint16_t subsystem = context.Headers().Subsystem();
    bool efi = false;
    for (const TEfiSubsystem& known : EfiSubsystems) {
        if (known.Subsystem != subsystem) continue;
        efi = true;
        findings.push_back({TDetectionKind::Format, std::string(known.Name), std::nullopt,
                            "subsystem " + std::to_string(subsystem) + " in the optional header"});
    }
    const auto sbat = context.SectionIndex(".sbat");
    if (efi && !sbat && context.HasSection(".dynamic") && context.HasSection(".dynsym") &&
        (context.HasSection(".rela") || context.HasSection(".rel")) &&
        context.HasSection(".reloc")) {
        findings.push_back({TDetectionKind::Runtime, "gnu-efi", std::nullopt,
                            "sections .dynamic, .dynsym and .rela or .rel beside .reloc, as "
                            "gnu-efi's conversion from ELF leaves them"});
    }
    if (efi) DetectLinuxStub(context, findings);
    if (context.HasSection(".linux") &&
        (context.HasSection(".osrel") || context.HasSection(".cmdline"))) {
        std::optional<std::string> version;
        std::string evidence = "sections .linux and .osrel or .cmdline";
        if (const auto uname = context.SectionIndex(".uname")) {
            const std::string text = SectionText(context, *uname, 128);
            const std::string shown = PrintablePrefix(std::as_bytes(std::span(text)), 128);
            if (!shown.empty()) {
                version = shown;
                evidence +=
                    "; the kernel's version in .uname at " + Hex(context.SectionFileOffset(*uname));
            }
        }
        findings.push_back(
            {TDetectionKind::Format, "systemd unified kernel image", version, evidence});
    }
    if (const auto magic = context.SectionIndex(".sdmagic"))
        DetectSdMagic(context, *magic, findings);
    if (sbat) DetectSbat(context, *sbat, findings);
}

}  // namespace tarsik::detections
