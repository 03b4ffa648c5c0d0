#include "facts/FileFacts.h"

#include <utility>

#include "inspection/detections/Detections.h"
#include "inspection/io/CachedSource.h"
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
    facts.ImportHash = ImportHashOf(facts.Imports);
}
void GatherExports(const TImageContext& image, TFileFacts& facts) {
    facts.Exports = ReadExports(image);
}
void GatherResources(const TImageContext& image, TFileFacts& facts) {
    facts.Resources = ReadResources(image);
    facts.VersionInfo = ReadVersionInfo(image, facts.Resources);
    facts.Manifest = ReadManifest(image, facts.Resources);
    facts.Icon = MainIconFile(image, facts.Resources);
}
void GatherRich(const TImageContext& image, TFileFacts& facts) {
    facts.Rich = ReadRichHeader(image.File());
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

void GatherStructure(const TFileSource& file, TFileFacts& facts) {
    facts.Report = InspectImage(file);
    // Through a few cached pages, not a system call a field.
    const TCachedSource cached(file);
    const TImageContext image(cached, facts.Report);
    for (const TStructureRow& row : Rows)
        if (facts.Report.Stage >= row.From) row.Gather(image, facts);
}

bool GatherContent(const TFileSource& file, TFileFacts& facts, const TMeasureProgress& progress) {
    std::optional<TContentFacts> content =
        MeasureContent(file, facts.Report, AuthenticodeRequestOf(facts.Signature), progress);
    if (!content) return false;
    facts.Content = std::move(*content);
    if (facts.Report.Stage != NoDosHeader)
        facts.Detections = Detect(file, facts.Report, facts.Content.Entropy.Sections);
    return true;
}

}  // namespace tarsik::facts
