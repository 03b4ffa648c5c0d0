#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "facts/Content.h"
#include "facts/DirectoryFacts.h"
#include "inspection/code/EntryCode.h"
#include "inspection/detections/Detection.h"
#include "inspection/directories/Clr.h"
#include "inspection/directories/Debug.h"
#include "inspection/directories/Exceptions.h"
#include "inspection/directories/Exports.h"
#include "inspection/directories/Imports.h"
#include "inspection/directories/LoadConfig.h"
#include "inspection/directories/Relocations.h"
#include "inspection/directories/Resources.h"
#include "inspection/directories/Tls.h"
#include "inspection/image/DataDirectories.h"
#include "inspection/image/FileKind.h"
#include "inspection/image/HeaderDump.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RichHeader.h"
#include "inspection/image/SectionNames.h"
#include "inspection/indicators/Indicators.h"
#include "inspection/io/FileSource.h"
#include "inspection/io/ReadResult.h"
#include "inspection/signatures/Signatures.h"
#include "inspection/strings/Strings.h"

// Everything known about one file, gathered one way for the command line, which writes it, and
// for the contents window, which shows it.
namespace tarsik::facts {

struct TFileFacts {
    std::string Path;  // as given or as found by a walk
    TImageReport Report;
    std::uint64_t FileSize = 0;

    // The identification, which each face makes from its own databases.
    std::string Identification;  // empty when the file stopped at NoDosHeader
    // Every database line that matches, when they were asked for and the file was identified.
    std::optional<std::vector<TSignatureMatch>> Matches;
    // The databases that the matches' Database places name, as given or found.
    std::vector<std::filesystem::path> MatchDatabases;

    // The structure: what the headers and directories hold, without a pass over every byte.
    TDataDirectories Directories;  // the file's directory array, as NumberOfRvaAndSizes gives it
    TRead<TImports> Imports;
    std::optional<std::string> ImportHash;  // MD5 in lower-case hexadecimal; none without imports
    TRead<TExports> Exports;
    TRead<TResources> Resources;
    TRead<TVersionInfo> VersionInfo;
    TRead<TManifest> Manifest;
    std::optional<std::vector<std::byte>> Icon;  // the main icon as an .ico file
    std::optional<TRichHeader> Rich;
    std::string RichHash;  // MD5 of the decoded header in lower-case hexadecimal; empty without one
    TRead<TDebugDirectory> Debug;
    TRead<TTlsDirectory> Tls;
    TRead<TClrHeader> Clr;
    std::optional<TSignatureFacts> Signature;
    // Every header field with its meaning (the checksum's set beside the computed one once the
    // content pass made it), all sixteen directories, and the sections' long names.
    std::vector<THeaderDumpRow> HeaderDump;
    std::array<TDirectoryDumpRow, DirectoryCount> DirectoryDump{};
    TSectionNames SectionNames;
    std::vector<TSectionExtra> SectionExtras;
    TRead<TLoadConfig> LoadConfig;
    TRead<TRelocations> Relocations;
    TRead<TExceptions> Exceptions;
    TFileClass Kind;  // what the file is

    // The content: the one pass over every byte, and what builds on it.
    TContentFacts Content;
    // What the file's structure shows of its making; the entry point's section entropy is the one
    // the content pass measured, so that the detections and the entropies shown agree.
    std::vector<TDetection> Detections;
    // What lies past the image, in words, and what looks suspicious, with its evidence.
    TOverlay Overlay;
    std::vector<TIndicator> Indicators;
    // Seconds since 1970 when the facts were gathered: a build time past it lies in the future.
    std::uint64_t Now = 0;
    std::uint64_t Size = 0;  // of the file, as it was when opened

    // What the command line was asked for beyond the default report, and what it found.
    std::optional<TStringOptions> StringsAsked;
    std::vector<TFoundString> Strings;  // in file order
    TStringScanEnd StringsEnd;
    std::optional<std::size_t> EntryCodeAsked;  // instructions
    TEntryCode EntryCode;
};

// A reader's notes as both faces show them, one message a line: that the table was cut short,
// what was malformed, and how many messages were past the cap.
std::vector<std::string> NoteLines(const TParseNotes& notes);

// One row of the structure stage: the stage from which its fact exists, and how it is read. All
// rows read one image context, made once for the file.
struct TStructureRow {
    TInspectStage From = TInspectStage::PeImage;
    void (*Gather)(const TImageContext&, TFileFacts&) = nullptr;
};

// The structure stage's rows, in the order they are gathered.
std::span<const TStructureRow> StructureRows();

// The first stage: the headers (facts.Report), then every structure row from its stage on.
// Raises EFileReadError when a read fails.
void GatherStructure(const TFileSource& file, TFileFacts& facts);

// What the file is, for a caller that has only its headers (the main window): the same
// classification as the gathered facts', with the imports read only where the kind depends on
// them (a Native image, a driver when it imports the kernel). Raises EFileReadError when a read
// fails.
TFileClass ClassifyInspected(const TFileSource& file, const TImageReport& report);

// The second stage, once the structure is known: the one pass over every byte (hashes, entropies,
// overlay and the signature's digest), then the facts that build on it. False, with facts.Content
// and facts.Detections left as they were, when the file changed size since it was opened or when
// progress stopped the pass. Raises EFileReadError when a read fails, platform::EHashError when
// hashing does.
bool GatherContent(const TFileSource& file, TFileFacts& facts,
                   const TMeasureProgress& progress = {});

}  // namespace tarsik::facts
