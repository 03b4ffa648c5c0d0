#include "facts/FileFacts.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "inspection/detections/Detections.h"
#include "inspection/image/HeaderFields.h"
#include "platform/FileHashes.h"

namespace tarsik::facts {

namespace {

void GatherDirectories(const TImageContext& image, TFileFacts& facts) {
    facts.Directories = image.Directories();
}
void GatherImports(const TImageContext& image, TFileFacts& facts) {
    facts.Imports = ReadImports(image);
}
void GatherImportHash(const TImageContext&, TFileFacts& facts) {
    facts.ImportHash = ImportHashOf(facts.Imports.ValueOrEmpty());
}
void GatherExports(const TImageContext& image, TFileFacts& facts) {
    facts.Exports = ReadExports(image);
}
void GatherResources(const TImageContext& image, TFileFacts& facts) {
    facts.Resources = ReadResources(image);
    const TResources& resources = facts.Resources.ValueOrEmpty();
    facts.VersionInfo = ReadVersionInfo(image, resources);
    facts.Manifest = ReadManifest(image, resources);
    facts.Icon = MainIconFile(image, resources);
}
void GatherRich(const TImageContext& image, TFileFacts& facts) {
    facts.Rich = ReadRichHeader(image.File(), image.ELfanew());
    facts.RichHash.clear();
    if (facts.Rich && !facts.Rich->Decoded.empty())
        facts.RichHash = platform::Md5Of(facts.Rich->Decoded);
}
void GatherDebug(const TImageContext& image, TFileFacts& facts) {
    facts.Debug = ReadDebugDirectory(image);
}
void GatherTls(const TImageContext& image, TFileFacts& facts) {
    facts.Tls = ReadTlsDirectory(image);
}
void GatherClr(const TImageContext& image, TFileFacts& facts) { facts.Clr = ReadClrHeader(image); }
void GatherSignature(const TImageContext& image, TFileFacts& facts) {
    facts.Signature = ReadSignatureFacts(image);
}

void GatherHeaderDump(const TImageContext& image, TFileFacts& facts) {
    facts.HeaderDump = DumpHeaders(image.File(), facts.Report, std::nullopt);
    facts.DirectoryDump = DumpDirectories(image.File(), facts.Report);
}
void GatherSectionNames(const TImageContext& image, TFileFacts& facts) {
    facts.SectionNames = ReadSectionNames(image.File(), facts.Report);
    facts.SectionExtras = ReadSectionExtras(image.File(), facts.Report);
}
void GatherMoreDirectories(const TImageContext& image, TFileFacts& facts) {
    facts.LoadConfig = ReadLoadConfig(image);
    facts.Relocations = ReadRelocations(image);
    facts.Exceptions = ReadExceptions(image);
}
bool ImportsKernel(const TImports& imports) {
    return std::any_of(imports.Modules.begin(), imports.Modules.end(),
                       [](const TImportedModule& m) { return IsKernelModule(m.Name); });
}
void GatherKind(const TImageContext& image, TFileFacts& facts) {
    const std::optional<TDirectoryEntry> clr = image.Directory(TDirectory::ClrRuntime);
    facts.Kind = ClassifyFile(facts.Report, ImportsKernel(facts.Imports.ValueOrEmpty()),
                              clr && clr->Size != 0);
}

// What the indicators read: the structure's facts and the content pass's.
void GatherIndicators(const TFileSource& file, TFileFacts& facts) {
    const bool installer =
        std::any_of(facts.Detections.begin(), facts.Detections.end(),
                    [](const TDetection& d) { return d.Kind == TDetectionKind::Installer; });
    facts.Overlay = DescribeOverlay(file, facts.Report, facts.Directories, installer);
    if (facts.Report.Stage != TInspectStage::PeImage) {
        facts.Indicators.clear();
        return;
    }
    TIndicatorInput input;
    input.Image = &facts.Report;
    input.SectionNames = facts.SectionNames.Names;
    input.SectionEntropy = facts.Content.Entropy.Sections;
    input.Imports = &facts.Imports.ValueOrEmpty();
    input.Directories = &facts.Directories;
    input.TlsCallbacks = facts.Tls ? facts.Tls->Callbacks.size() : 0;
    input.ComputedChecksum = facts.Content.Checksum;
    input.DigestMatches = DigestMatches(facts.Signature, facts.Content);
    input.Overlay = facts.Overlay;
    input.Kind = facts.Kind;
    input.Now = facts.Now;
    facts.Indicators = FindIndicators(input);
    for (THeaderDumpRow& row : facts.HeaderDump)
        if (row.Name == "CheckSum")
            row.Meaning =
                ChecksumMeaning(static_cast<std::uint32_t>(row.Value), facts.Content.Checksum);
}

using enum TInspectStage;

// The import hash follows the imports it is made of.
constexpr TStructureRow Rows[] = {
    {.From = PeImage, .Gather = GatherDirectories},
    {.From = PeImage, .Gather = GatherImports},
    {.From = PeImage, .Gather = GatherImportHash},
    {.From = PeImage, .Gather = GatherExports},
    {.From = PeImage, .Gather = GatherResources},
    // A file without the PE mark may still carry a Rich header after its DOS stub.
    {.From = DosOnly, .Gather = GatherRich},
    {.From = PeImage, .Gather = GatherDebug},
    {.From = PeImage, .Gather = GatherTls},
    {.From = PeImage, .Gather = GatherClr},
    {.From = PeImage, .Gather = GatherSignature},
    {.From = DosOnly, .Gather = GatherHeaderDump},
    {.From = PeImage, .Gather = GatherSectionNames},
    {.From = PeImage, .Gather = GatherMoreDirectories},
    // What the file is reads the imports: a driver imports the kernel.
    {.From = PeImage, .Gather = GatherKind},
};

}  // namespace

std::vector<std::string> NoteLines(const TParseNotes& notes) {
    std::vector<std::string> lines;
    if (notes.CutShort) lines.emplace_back("cut short by the end of the file or of its place");
    lines.insert(lines.end(), notes.Malformed.begin(), notes.Malformed.end());
    if (notes.Unlisted != 0) lines.push_back(std::to_string(notes.Unlisted) + " more");
    return lines;
}

std::span<const TStructureRow> StructureRows() { return Rows; }

TFileClass ClassifyInspected(const TFileSource& file, const TImageReport& report) {
    if (report.Stage != TInspectStage::PeImage) return ClassifyFile(report, false, false);
    const TImageContext image(file, report);
    const std::optional<TDirectoryEntry> clr = image.Directory(TDirectory::ClrRuntime);
    const bool native = THeaderFields(report.Headers).Subsystem() == 1;
    return ClassifyFile(report, native && ImportsKernel(ReadImports(image).ValueOrEmpty()),
                        clr && clr->Size != 0);
}

void GatherStructure(const TFileSource& file, TFileFacts& facts) {
    facts.Report = InspectImage(file);
    facts.FileSize = file.Size();
    facts.Now = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()));
    // The context reads through a few cached pages, not a system call a field.
    const TImageContext image(file, facts.Report);
    for (const TStructureRow& row : Rows)
        if (facts.Report.Stage >= row.From) row.Gather(image, facts);
}

bool GatherContent(const TFileSource& file, TFileFacts& facts, const TMeasureProgress& progress) {
    std::optional<TContentFacts> content =
        MeasureContent(file, facts.Report, AuthenticodeRequestOf(facts.Signature), progress);
    if (!content) return false;
    facts.Content = std::move(*content);
    if (facts.Report.Stage != NoDosHeader) {
        // The detections build on what the readers found rather than walking the tables again.
        TReaderResults readers;
        readers.Imports = &facts.Imports.ValueOrEmpty();
        readers.Resources = &facts.Resources.ValueOrEmpty();
        readers.Manifest = &facts.Manifest;
        readers.VersionInfo = &facts.VersionInfo;
        readers.Clr = &facts.Clr;
        readers.Rich = &facts.Rich;
        readers.Debug = &facts.Debug.ValueOrEmpty();
        facts.Detections = Detect(file, facts.Report, facts.Content.Entropy.Sections, readers);
    }
    GatherIndicators(file, facts);
    return true;
}

}  // namespace tarsik::facts
