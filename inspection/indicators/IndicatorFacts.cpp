#include "inspection/indicators/IndicatorFacts.h"

#include <algorithm>

#include "inspection/detections/Detections.h"
#include "inspection/directories/Tls.h"
#include "inspection/image/Checksum.h"
#include "inspection/image/ImageContext.h"

namespace tarsik {

TIndicatorInput TIndicatorFacts::Input() const {
    TIndicatorInput input;
    input.Image = &Image;
    input.SectionNames = Names.Names;
    input.SectionEntropy = Entropy.Sections;
    input.Imports = &Imports;
    input.Directories = &Directories;
    input.TlsCallbacks = TlsCallbacks;
    input.ComputedChecksum = ComputedChecksum;
    input.DigestMatches = DigestMatches;
    input.Overlay = Overlay;
    input.Kind = Kind;
    input.Now = Now;
    return input;
}

TIndicatorFacts GatherIndicatorFacts(const TFileSource& file, std::uint64_t now) {
    TIndicatorFacts facts;
    facts.Now = now;
    facts.Image = InspectImage(file);
    if (facts.Image.Stage != TInspectStage::PeImage) return facts;
    facts.Names = ReadSectionNames(file, facts.Image);

    TEntropyScan entropy(facts.Image.Sections, file.Size());
    const std::optional<std::uint64_t> checksumAt = ChecksumOffset(file);
    TPeChecksum checksum(checksumAt.value_or(UINT64_MAX));
    std::vector<std::byte> piece(64 * 1024);
    for (std::uint64_t at = 0; at < file.Size();) {
        const std::size_t got = file.ReadAt(at, piece);
        if (got == 0) break;
        entropy.Add(std::span(piece).first(got));
        checksum.Add(std::span(piece).first(got));
        at += got;
    }
    facts.Entropy = entropy.Result();
    if (checksumAt) facts.ComputedChecksum = checksum.Result();

    const TImageContext image(file, facts.Image);
    facts.Directories = image.Directories();
    facts.Imports = ReadImports(image).ValueOrEmpty();
    if (const auto tls = ReadTlsDirectory(image)) facts.TlsCallbacks = tls->Callbacks.size();
    const bool kernel =
        std::any_of(facts.Imports.Modules.begin(), facts.Imports.Modules.end(),
                    [](const TImportedModule& m) { return IsKernelModule(m.Name); });
    const std::optional<TDirectoryEntry> clr = image.Directory(TDirectory::ClrRuntime);
    facts.Kind = ClassifyFile(facts.Image, kernel, clr && clr->Size != 0);
    const std::vector<TDetection> detections = Detect(file, facts.Image, facts.Entropy.Sections);
    const bool installer = std::any_of(detections.begin(), detections.end(), [](const auto& d) {
        return d.Kind == TDetectionKind::Installer;
    });
    facts.Overlay = DescribeOverlay(file, facts.Image, facts.Directories, installer);
    return facts;
}

}  // namespace tarsik
