// Delphi and C++Builder: the section names of Borland's and Embarcadero's linker, the VCL's
// resources and the run-time library's class and company names.
#include <string>

#include "inspection/detections/DetectionContext.h"

namespace tarsik::detections {

namespace {

constexpr std::size_t CodeWindow = std::size_t{1} << 20;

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
    const auto code = context.SectionIndex(oldLayout ? "CODE" : ".text");
    if (code) {
        const std::vector<std::byte> bytes = context.SectionBytes(*code, 0, CodeWindow);
        const std::uint64_t base = context.SectionFileOffset(*code);
        // A class name is a short string: its length byte, then the name.
        if (const auto at = FindText(bytes, "\x07TObject"))
            marks.push_back("class name \"TObject\" at " + Hex(base + *at + 1));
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
    findings.push_back(
        {TDetectionKind::Compiler, cpp ? "C++Builder" : "Delphi", std::nullopt, evidence});
}

}  // namespace tarsik::detections
