#include "inspection/detections/Detections.h"

#include <cstdio>

#include "inspection/detections/DetectionContext.h"
#include "inspection/image/Entropy.h"
#include "inspection/text/DisplayForms.h"

namespace tarsik {

std::string_view KindName(TDetectionKind kind) {
    switch (kind) {
        case TDetectionKind::Compiler:
            return "compiler";
        case TDetectionKind::Linker:
            return "linker";
        case TDetectionKind::Runtime:
            return "runtime";
        case TDetectionKind::Library:
            return "library";
        case TDetectionKind::Installer:
            return "installer";
        case TDetectionKind::Packer:
            return "packer";
        case TDetectionKind::Loader:
            return "loader";
        case TDetectionKind::Format:
            return "format";
        case TDetectionKind::Language:
            return "language";
        case TDetectionKind::Bundler:
            return "bundler";
        case TDetectionKind::Protector:
            return "protector";
    }
    return "format";
}

namespace detections {

namespace {

constexpr std::uint32_t ScnWrite = 0x80000000;

// Wine writes its mark into the DOS stub of the modules it builds.
void DetectWine(const TDetectionContext& context, TFindings& findings) {
    const auto stub = context.Reader().Bytes(0x40, 32);
    if (!stub) return;
    for (const std::string_view mark : {"Wine builtin DLL", "Wine placeholder DLL"}) {
        if (StartsWith(*stub, mark))
            findings.push_back(
                {TDetectionKind::Library,
                 mark == "Wine builtin DLL" ? "Wine builtin module" : "Wine placeholder module",
                 std::nullopt, "\"" + std::string(mark) + "\" at 0x40"});
    }
}

// An entry point outside every section, in a writable one, or in one whose bytes look
// compressed or encrypted: each is what packers and encryptors do.
void DetectPacker(const TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    const std::uint32_t entry = context.Headers().AddressOfEntryPoint();
    if (entry == 0) return;  // no entry point at all (a library)
    // The section the report names, so that the finding agrees with the entry point shown.
    const std::optional<std::size_t> section = context.Report().EpSectionIndex;
    std::vector<std::string> reasons;
    if (!section) {
        reasons.push_back("the entry point " + Hex(entry) + " lies outside every section");
    } else {
        const TSectionRow& row = context.Report().Sections[*section];
        if (row.Characteristics & ScnWrite)
            reasons.push_back("the entry point lies in the writable section \"" + row.Name + "\"");
        const auto entropy = context.EntrySectionEntropy(*section);
        if (entropy && LikelyPacked(*entropy))
            reasons.push_back("the entry point's section \"" + row.Name + "\" has entropy " +
                              EntropyText(*entropy));
    }
    if (reasons.empty()) return;
    std::string evidence = reasons.front();
    for (std::size_t i = 1; i < reasons.size(); ++i) evidence += "; " + reasons[i];
    findings.push_back({TDetectionKind::Packer, "unknown", std::nullopt, evidence});
}

}  // namespace

}  // namespace detections

std::vector<TDetection> Detect(const TFileSource& file, const TImageReport& report,
                               std::span<const std::optional<double>> sectionEntropies,
                               const TReaderResults& readers) {
    using namespace detections;
    TFindings findings;
    if (report.Stage == TInspectStage::NoDosHeader) return findings;
    TDetectionContext context(file, report, sectionEntropies, readers);
    DetectDotNet(context, findings);
    DetectEfi(context, findings);
    DetectWine(context, findings);
    // What wraps the program before what built it: an Inno Setup stub is Inno Setup first and a
    // Delphi program second, an Electron app Electron before the tools Chromium was built with.
    DetectInstallers(context, findings);
    DetectBundlers(context, findings);
    DetectGo(context, findings);
    DetectRust(context, findings);
    DetectMsvc(context, findings);
    DetectNativeToolchains(context, findings);
    DetectBorland(context, findings);
    DetectPackers(context, findings);
    DetectPacker(context, findings);
    return findings;
}

}  // namespace tarsik
