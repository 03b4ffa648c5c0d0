// The GNU and LLVM toolchains for Windows and the languages built on them: what each compiler's
// objects, each run-time and each linker leave in the image.
#include <algorithm>
#include <string>

#include "inspection/detections/DetectionContext.h"
#include "inspection/image/RichHeader.h"

namespace tarsik::detections {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "12 20220819": the form of the GCC that built the run-time's own objects (a snapshot with its
// date), as against a compiler's release such as "12-posix" or "13.2.0".
bool IsDatedSnapshot(std::string_view version) {
    const std::size_t space = version.find(' ');
    if (space == std::string_view::npos || version.size() - space - 1 != 8) return false;
    return std::all_of(version.begin(), version.begin() + static_cast<std::ptrdiff_t>(space),
                       IsDigit) &&
           std::all_of(version.begin() + static_cast<std::ptrdiff_t>(space) + 1, version.end(),
                       IsDigit);
}

// "GNU) 12-posix" -> "12-posix"; "Rev2, Built by MSYS2 project) 13.2.0" -> "13.2.0".
std::string GccVersion(std::string_view following) {
    const std::size_t close = following.find(") ");
    if (close == std::string_view::npos) return {};
    return std::string(following.substr(close + 2));
}

struct TGccStrings {
    std::optional<TMarkHit> Compiler;  // the first that is not the run-time's snapshot
    std::optional<TMarkHit> Any;
};

TGccStrings GccStrings(TDetectionContext& context) {
    TGccStrings found;
    for (const TMarkHit& hit : context.Hits(TMark::Gcc)) {
        const std::string version = GccVersion(hit.Following);
        if (version.empty()) continue;
        if (!found.Any) found.Any = hit;
        if (!found.Compiler && !IsDatedSnapshot(version)) found.Compiler = hit;
    }
    return found;
}

std::string LinkerVersion(const THeaderFields& headers) {
    return std::to_string(headers.MajorLinkerVersion()) + "." +
           std::to_string(headers.MinorLinkerVersion());
}

// A Rich header: only Microsoft's linker writes one.
bool HasRichMark(const TDetectionContext& context) { return context.Rich().has_value(); }

void DetectNim(TDetectionContext& context, TFindings& findings) {
    const auto& fatal = context.Hits(TMark::NimFatal);
    const auto& gc = context.Hits(TMark::NimGc);
    if (fatal.empty() && gc.empty()) return;
    const std::string where = std::string(context.MarkSection()) + " at " +
                              Hex(fatal.empty() ? gc.front().Offset : fatal.front().Offset);
    findings.push_back({TDetectionKind::Compiler, "Nim", std::nullopt,
                        fatal.empty()
                            ? "the Nim garbage collector's names (\"nimGC...\") in " + where
                            : "the Nim system library's file name \"fatal.nim\" in " + where});
}

// lld, linking without a program database, fills the CodeView record's GUID with a hash of the
// image and ends it with "LLD PDB.".
std::optional<std::uint64_t> LldCodeView(const TDetectionContext& context) {
    constexpr std::string_view Suffix = "LLD PDB.";
    for (const TDebugRecord& record : context.Debug().Records) {
        if (!record.CodeView || record.CodeView->Format != "RSDS") continue;
        const auto& guid = record.CodeView->Guid;
        if (StartsWith(std::span(guid).subspan(8), Suffix)) return record.PointerToRawData;
    }
    return std::nullopt;
}

}  // namespace

void DetectNativeToolchains(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    const THeaderFields& headers = context.Headers();
    const std::string section(context.MarkSection());
    const TGccStrings gcc = GccStrings(context);
    const auto& runtime = context.Hits(TMark::MingwRuntime);
    const auto& gnat = context.Hits(TMark::Gnat);
    const bool fortran = context.Imports("libgfortran-");
    const bool cygwin = context.Imports("cygwin1.dll");

    const bool gnuMarks = gcc.Any || !runtime.empty() || context.HasSection(".CRT");
    const bool richMark = HasRichMark(context);
    // lld writes 14.0 as Microsoft's linker of that time does; the MinGW-w64 run-time and the
    // missing "Rich" mark tell them apart.
    const bool lldByMarks = headers.MajorLinkerVersion() == 14 &&
                            headers.MinorLinkerVersion() == 0 && gnuMarks &&
                            !context.HasSection(".CRT") && !richMark;
    const std::optional<std::uint64_t> lldCodeView =
        context.IsPe() && !richMark ? LldCodeView(context) : std::nullopt;
    const bool lld = lldByMarks || lldCodeView;
    // Linked by lld for the MinGW target: its run-time's marks, or no Visual C++ run-time at all.
    const bool mingwTarget =
        gnuMarks || (!context.Imports("vcruntime") && !context.Imports("msvcp"));

    // Rust is looked for before the Microsoft tools, its findings already here.
    DetectNim(context, findings);
    const bool otherLanguage =
        std::any_of(findings.begin(), findings.end(),
                    [](const TDetection& d) { return d.Name == "Rust" || d.Name == "Nim"; });

    const std::optional<std::string> gccVersion =
        gcc.Compiler ? std::optional(GccVersion(gcc.Compiler->Following)) : std::nullopt;
    const std::string gccEvidence = gcc.Compiler ? "\"GCC: (" + gcc.Compiler->Following + "\" in " +
                                                       section + " at " + Hex(gcc.Compiler->Offset)
                                                 : std::string();
    if (!gnat.empty()) {
        const std::string version = gnat.front().Following;
        findings.push_back({TDetectionKind::Compiler, "GNAT",
                            version.empty() ? std::nullopt : std::optional(version),
                            "the GNAT binder's \"GNAT Version: " + version + "\" in " + section +
                                " at " + Hex(gnat.front().Offset)});
    } else if (fortran) {
        findings.push_back({TDetectionKind::Compiler, "GNU Fortran", gccVersion,
                            "imports the GNU Fortran run-time library" +
                                (gcc.Compiler ? ", and " + gccEvidence : std::string())});
    } else if (gcc.Compiler && !lld) {
        findings.push_back({TDetectionKind::Compiler, cygwin ? "Cygwin GCC" : "MinGW-w64 GCC",
                            gccVersion, gccEvidence});
    }

    // With lld, GCC's texts come from the run-time's and libraries' objects alone: clang writes
    // none into the image.
    if (lld && mingwTarget && gnat.empty() && !fortran && !otherLanguage) {
        // clang writes no version into a PE image; a build that records its compiler in its
        // own data ("COMPILER=clang-23.1.1") says it.
        std::optional<std::string> clangVersion;
        std::string clangRecord;
        for (const TMarkHit& hit : context.Hits(TMark::CompilerRecord)) {
            std::size_t end = 0;
            const std::string& text = hit.Following;
            while (end < text.size() &&
                   ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'))
                ++end;
            if (end == 0 || text[0] == '.') continue;
            clangVersion = text.substr(0, end);
            clangRecord = "; the build's record \"COMPILER=clang-" + *clangVersion + "\" in " +
                          section + " at " + Hex(hit.Offset);
            break;
        }
        findings.push_back({TDetectionKind::Compiler, "clang", clangVersion,
                            (gnuMarks ? "linked by lld against the MinGW-w64 run-time, as clang's "
                                        "MinGW driver links"
                                      : "linked by lld with no Visual C++ run-time library "
                                        "imported, as clang's builds link") +
                                clangRecord});
    }
    if (!runtime.empty()) {
        findings.push_back({TDetectionKind::Runtime, "MinGW-w64 run-time", std::nullopt,
                            "the run-time's message \"Mingw-w64 runtime failure:\" in " + section +
                                " at " + Hex(runtime.front().Offset)});
    }
    if (headers.MajorLinkerVersion() == 2 && gnuMarks && !richMark) {
        const std::string version = LinkerVersion(headers);
        findings.push_back({TDetectionKind::Linker, "GNU ld", version,
                            "linker version " + version +
                                " in the optional header, with the GNU toolchain's marks (" +
                                (gcc.Any           ? "GCC texts"
                                 : runtime.empty() ? ".CRT section"
                                                   : "MinGW-w64 run-time") +
                                ")"});
    }
    if (lldByMarks) {
        findings.push_back({TDetectionKind::Linker, "LLVM lld", LinkerVersion(headers),
                            "linker version 14.0 in the optional header, no .CRT section and no "
                            "\"Rich\" mark, with the MinGW-w64 run-time's marks"});
    } else if (lldCodeView) {
        findings.push_back({TDetectionKind::Linker, "LLVM lld", LinkerVersion(headers),
                            "the CodeView record at " + Hex(*lldCodeView) +
                                " has lld's GUID ending \"LLD PDB.\"; no \"Rich\" mark"});
    }
}

}  // namespace tarsik::detections
