// Delphi and C++Builder: the section names of Borland's and Embarcadero's linker, the VCL's
// resources and the run-time library's class and company names. The release is said as a range,
// from what the file records of the compiler's layout and library: the units' names in
// PACKAGEINFO (with namespaces, "System.SysUtils", from XE2 on), the layout of TObject's virtual
// method table (three more slots from 2009 on: vmtSelfPtr at -88, not -76), and a 64-bit image
// (XE2 brought the 64-bit compiler).
#include <string>

#include "inspection/detections/DetectionContext.h"

namespace tarsik::detections {

namespace {

constexpr std::size_t CodeWindow = std::size_t{1} << 20;
constexpr std::size_t PackageInfoLimit = std::size_t{256} << 10;

enum class TUnitNames { Unknown, Plain, Namespaced };

// PACKAGEINFO lists the units linked in, each name ended by a zero byte. The run-time's SysUtils is
// in nearly every program: "System.SysUtils" from XE2 on, "SysUtils" before.
TUnitNames UnitNames(const TDetectionContext& context, std::uint64_t& at) {
    const auto resource = context.Resource(RtRcdata, {std::nullopt, "PACKAGEINFO"});
    if (!resource) return TUnitNames::Unknown;
    const auto bytes = context.Reader().Bytes(
        resource->Offset,
        static_cast<std::size_t>(std::min<std::uint64_t>(resource->Size, PackageInfoLimit)));
    if (!bytes) return TUnitNames::Unknown;
    if (const auto found = FindText(*bytes, std::string_view("System.SysUtils\0", 16))) {
        at = resource->Offset + *found;
        return TUnitNames::Namespaced;
    }
    for (std::size_t from = 0;;) {
        const auto found = FindText(*bytes, std::string_view("SysUtils\0", 9), from);
        if (!found) break;
        from = *found + 1;
        if (*found > 0 && std::to_integer<char>((*bytes)[*found - 1]) == '.') continue;
        at = resource->Offset + *found;
        return TUnitNames::Plain;
    }
    return TUnitNames::Unknown;
}

enum class TVmtLayout { Unknown, Before2009, From2009 };

// TObject's class name is pointed to from its virtual method table (vmtClassName), which starts
// with vmtSelfPtr pointing just past the table's negative part: 44 and 76 bytes before that in
// 2007 and earlier, 56 and 88 from 2009 on (twice as much in 64-bit code).
TVmtLayout VmtLayout(const TDetectionContext& context, std::span<const std::byte> code,
                     std::uint64_t codeOffset, std::uint64_t nameOffset, std::uint64_t& slotAt) {
    const bool wide = context.Headers().Layout() == THeaderLayout::Pe32Plus;
    const std::size_t width = wide ? 8 : 4;
    // The name's virtual address, from the section that holds it.
    std::optional<std::uint64_t> nameVa;
    for (const TSectionRow& section : context.Report().Sections) {
        const auto raw = SectionRawData(section, context.Reader().Size());
        if (raw && nameOffset >= raw->Offset && nameOffset < raw->Offset + raw->Size) {
            nameVa =
                context.Headers().ImageBase() + section.VirtualAddress + (nameOffset - raw->Offset);
            break;
        }
    }
    if (!nameVa) return TVmtLayout::Unknown;
    auto value = [&](std::size_t at) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v |= std::uint64_t{std::to_integer<std::uint8_t>(code[at + i])} << (8 * i);
        return v;
    };
    std::string pattern;
    for (std::size_t i = 0; i < width; ++i)
        pattern += static_cast<char>((*nameVa >> (8 * i)) & 0xFF);
    const std::string_view text(reinterpret_cast<const char*>(code.data()), code.size());
    const std::uint64_t codeVa = *nameVa - (nameOffset - codeOffset);
    const std::size_t back = 8 * width;  // vmtSelfPtr lies eight slots before vmtClassName
    for (std::size_t at = text.find(pattern); at != std::string_view::npos;
         at = text.find(pattern, at + 1)) {
        if (at < back) continue;
        const std::uint64_t self = value(at - back);
        const std::uint64_t slotVa = codeVa + at;
        if (self == slotVa + 11 * width) {
            slotAt = codeOffset + at;
            return TVmtLayout::Before2009;
        }
        if (self == slotVa + 14 * width) {
            slotAt = codeOffset + at;
            return TVmtLayout::From2009;
        }
    }
    return TVmtLayout::Unknown;
}

}  // namespace

void DetectBorland(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    // Delphi up to 2007 names its sections CODE, DATA and BSS; later ones add .itext.
    const bool oldLayout = context.HasSection("CODE") && context.HasSection("DATA");
    const bool newLayout = context.HasSection(".itext");
    if (!oldLayout && !newLayout) return;

    std::vector<std::string> marks;
    for (const std::string_view name : {"DVCLAL", "PACKAGEINFO"})
        if (const auto resource = context.Resource(RtRcdata, {std::nullopt, name}))
            marks.push_back("RCDATA resource " + std::string(name) + " at " +
                            Hex(resource->Offset));
    bool cpp = false;
    TVmtLayout vmt = TVmtLayout::Unknown;
    std::uint64_t vmtAt = 0;
    const auto code = context.SectionIndex(oldLayout ? "CODE" : ".text");
    if (code) {
        const std::vector<std::byte> bytes = context.SectionBytes(*code, 0, CodeWindow);
        const std::uint64_t base = context.SectionFileOffset(*code);
        // A class name is a short string: its length byte, then the name.
        if (const auto at = FindText(bytes, "\x07TObject")) {
            marks.push_back("class name \"TObject\" at " + Hex(base + *at + 1));
            vmt = VmtLayout(context, bytes, base, base + *at, vmtAt);
        }
        for (const std::string_view company : {"Embarcadero", "Borland"}) {
            if (const auto at = FindText(bytes, company)) {
                marks.push_back("\"" + std::string(company) + "\" at " + Hex(base + *at));
                break;
            }
        }
        cpp = FindText(bytes, "Borland C++").has_value();
    }
    if (marks.empty()) return;
    std::string evidence = oldLayout ? "sections CODE and DATA" : "section .itext";
    for (const std::string& mark : marks) evidence += ", " + mark;

    // The release, as closely as these say it.
    std::uint64_t unitsAt = 0;
    const TUnitNames units = UnitNames(context, unitsAt);
    const bool wide = context.Headers().Layout() == THeaderLayout::Pe32Plus;
    std::optional<std::string> version;
    std::vector<std::string> read;
    if (wide) read.push_back("a 64-bit image (from XE2 on)");
    if (units == TUnitNames::Namespaced)
        read.push_back("unit names with namespaces (\"System.SysUtils\" in PACKAGEINFO at " +
                       Hex(unitsAt) + ", from XE2 on)");
    if (units == TUnitNames::Plain)
        read.push_back("unit names without namespaces (\"SysUtils\" in PACKAGEINFO at " +
                       Hex(unitsAt) + ", before XE2)");
    if (vmt == TVmtLayout::Before2009)
        read.push_back(
            "TObject's method table with vmtSelfPtr 76 bytes before it (its class-name "
            "slot at " +
            Hex(vmtAt) + ", 2007 and earlier)");
    if (vmt == TVmtLayout::From2009)
        read.push_back(
            "TObject's method table with vmtSelfPtr " + std::string(wide ? "176" : "88") +
            " bytes before it (its class-name slot at " + Hex(vmtAt) + ", from 2009 on)");
    const bool xe2 = wide || units == TUnitNames::Namespaced;
    const bool plain = units == TUnitNames::Plain;
    // Marks that disagree (a 64-bit image with plain names, an old table with namespaces) say
    // nothing: some tool has changed the file.
    if (xe2 && !plain && vmt != TVmtLayout::Before2009)
        version = "XE2 or later";
    else if (!xe2 && vmt == TVmtLayout::From2009)
        version = plain ? "2009 to XE" : "2009 or later";
    else if (!xe2 && vmt == TVmtLayout::Before2009)
        version = "2007 or earlier";
    else if (!xe2 && plain && vmt == TVmtLayout::Unknown)
        version = "XE or earlier";
    if (!read.empty()) {
        evidence += "; the release from ";
        for (std::size_t i = 0; i < read.size(); ++i) evidence += (i ? ", " : "") + read[i];
        if (!version) evidence += ", which disagree";
    }
    findings.push_back(
        {TDetectionKind::Compiler, cpp ? "C++Builder" : "Delphi", version, evidence});
}

}  // namespace tarsik::detections
