#pragma once

// Shared by the detectors: the file, its headers and sections, and the few bounded reads they
// share, each done at most once a file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/detections/Detection.h"
#include "inspection/detections/Detections.h"
#include "inspection/image/AddressMap.h"
#include "inspection/image/DataDirectories.h"
#include "inspection/image/HeaderFields.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RawData.h"
#include "inspection/io/CachedSource.h"
#include "inspection/io/CheckedReader.h"

namespace tarsik::detections {

// Texts that toolchains leave in an image's read-only data.
enum class TMark {
    Gcc,            // "GCC: (GNU) 12-posix": each object GCC compiled
    MingwRuntime,   // a message of the MinGW-w64 run-time's start-up code
    Gnat,           // the GNAT binder's version text
    RustDebian,     // standard library paths of a distribution's rustc: ".../rustc-1.63.0/library/"
    RustOfficial,   // those of an official rustc: "/rustc/<commit>/library/"
    NimFatal,       // the Nim system library's source file names
    NimGc,          // the Nim garbage collector's exported names (libraries)
    SquirrelSetup,  // Squirrel's setup stub's log file name, in UTF-16
    ElectronFuse,   // the sentinel before Electron's fuse wire
    RustupPath,  // a rustup toolchain's folder: ".rustup\\toolchains\\nightly-2025-07-25-<target>"
    CompilerRecord,   // a build's own record of its compiler: "COMPILER=clang-23.1.1"
    NuitkaConstants,  // Nuitka's run-time text for a constants blob that fails its check
    Count
};

inline constexpr std::size_t MarkCount = static_cast<std::size_t>(TMark::Count);

struct TMarkHit {
    std::uint64_t Offset = 0;  // of the mark in the file
    std::string Following;     // printable text right after it, up to a zero byte (bounded)
};

inline constexpr std::uint32_t RtRcdata = 10;

// A resource's name: an id, a name (compared without regard to case), or neither for the first.
struct TResourceName {
    std::optional<std::uint32_t> Id;
    std::string_view Text;
};

// Marks are looked for in the head and tail of the read-only data section: GCC puts its texts
// at the end of it, the run-time's and the libraries' sit anywhere, and a large program's middle
// is its own data.
inline constexpr std::size_t MarkWindow = std::size_t{1} << 20;
inline constexpr std::size_t MaxHitsPerMark = 16;

class TDetectionContext {
public:
    TDetectionContext(const TFileSource& file, const TImageReport& report,
                      std::span<const std::optional<double>> sectionEntropies,
                      const TReaderResults& readers = {});
    // The file and the report are kept by reference: a temporary would be gone before the first
    // read.
    TDetectionContext(const TFileSource&&, const TImageReport&,
                      std::span<const std::optional<double>>, const TReaderResults& = {}) = delete;
    TDetectionContext(const TFileSource&, const TImageReport&&,
                      std::span<const std::optional<double>>, const TReaderResults& = {}) = delete;
    TDetectionContext(const TFileSource&&, const TImageReport&&,
                      std::span<const std::optional<double>>, const TReaderResults& = {}) = delete;

    const TFileSource& File() const { return file_; }
    const TImageReport& Report() const { return report_; }
    // The file as the detections read it (through the image context's cached pages: the headers,
    // the DOS stub and most small tables are asked for a few bytes at a time), for the image
    // units' readers.
    const TFileSource& Source() const { return image_.File(); }
    // The image context the readers share, over Source(): the detections take their reader,
    // headers, address map and directory array from it.
    const TImageContext& Image() const { return image_; }
    // Every read of the detections goes through this reader.
    const TCheckedReader& Reader() const { return image_.Reader(); }
    const THeaderFields& Headers() const { return image_.Headers(); }
    bool IsPe() const { return report_.Stage == TInspectStage::PeImage; }
    // Only for PE images.
    const TAddressMap& Map() const { return image_.Map(); }
    const TDataDirectories& Directories() const { return image_.Directories(); }
    std::optional<TByteRange> Overlay() const;

    // The first row with this name (one of SectionNames), among the first MaxNamedRows.
    std::optional<std::size_t> SectionIndex(std::string_view name) const;
    bool HasSection(std::string_view name) const { return SectionIndex(name).has_value(); }
    // Up to limit bytes of a row's raw data from skip on, clipped to the file.
    std::vector<std::byte> SectionBytes(std::size_t row, std::uint64_t skip,
                                        std::size_t limit) const;
    std::uint64_t SectionFileOffset(std::size_t row) const;

    // The marks found in the read-only data section (scanned once, on first use).
    const std::vector<TMarkHit>& Hits(TMark mark);
    std::string_view MarkSection();
    std::optional<std::size_t> MarkSectionRow() {
        ScanMarks();
        return markSection_;
    }

    // The directory readers' results, given or read once on first use.
    const TImports& ImportTable() const;
    const TResources& Resources() const;
    const TRead<TManifest>& Manifest() const;
    const TRead<TVersionInfo>& VersionInfo() const;
    const TRead<TClrHeader>& Clr() const;  // with its reader's notes
    const std::optional<TRichHeader>& Rich() const;
    const TDebugDirectory& Debug() const;

    // The names of the imported libraries, in lower case.
    const std::vector<std::string>& ImportedLibraries();
    bool Imports(std::string_view prefix);  // some library's name starts with prefix

    // Where the first language's data of a resource lies in the file, clipped to the file; none
    // when the file has no such resource or does not hold its data in one piece.
    std::optional<TByteRange> Resource(std::uint32_t type, TResourceName name) const;

    // The entry point's section entropy, measured or given; none without raw data.
    std::optional<double> EntrySectionEntropy(std::size_t row) const;

private:
    void ScanMarks();

    const TFileSource& file_;
    const TImageReport& report_;
    std::span<const std::optional<double>> entropies_;
    TImageContext image_;
    // The rows of the names the detectors ask for, found in one pass over the table.
    std::vector<std::optional<std::size_t>> named_;
    mutable std::optional<std::optional<TByteRange>> overlay_;
    bool marksScanned_ = false;
    std::optional<std::size_t> markSection_;
    std::array<std::vector<TMarkHit>, MarkCount> hits_;
    std::optional<std::vector<std::string>> imports_;
    // The readers' results: the caller's, or read here on first use into the owned copies.
    TReaderResults given_;
    mutable std::optional<TImports> importTable_;
    mutable std::optional<TResources> resources_;
    mutable std::optional<TRead<TManifest>> manifest_;
    mutable std::optional<TRead<TVersionInfo>> versionInfo_;
    mutable std::optional<TRead<TClrHeader>> clr_;
    mutable std::optional<std::optional<TRichHeader>> rich_;
    mutable std::optional<TDebugDirectory> debug_;
};

using TFindings = std::vector<TDetection>;

// Toolchains write a few dozen sections at most; a table of thousands is hand-made, and its
// names past these rows are not looked at.
inline constexpr std::size_t MaxNamedRows = 1024;

// Every section name a detector looks for.
inline constexpr std::array<std::string_view, 21> SectionNames{
    ".text",    ".rdata", ".data",  ".CRT",   ".sbat",  ".dynamic", ".dynsym",
    ".rela",    ".rel",   ".reloc", ".linux", ".osrel", ".cmdline", ".uname",
    ".sdmagic", "CODE",   "DATA",   ".itext", ".idata", ".rsrc",    ".symtab"};

// "0x1A2B": file offsets and values as the evidence writes them.
std::string Hex(std::uint64_t value);
// Printable ASCII up to the first byte that is not, at most limit characters.
std::string PrintablePrefix(std::span<const std::byte> bytes, std::size_t limit);
bool StartsWith(std::span<const std::byte> bytes, std::string_view text);
std::optional<std::size_t> FindText(std::span<const std::byte> bytes, std::string_view text,
                                    std::size_t from = 0);

// The ProductVersion of the version resource when its ProductName is product: the release of a
// run-time or stub whose resource the program still carries as its tool left it.
std::optional<std::string> ProductVersion(TDetectionContext& context, std::string_view product);

// The detectors, each adding its findings.
void DetectNativeToolchains(TDetectionContext& context, TFindings& findings);
void DetectRust(TDetectionContext& context, TFindings& findings);
void DetectPackers(TDetectionContext& context, TFindings& findings);
void DetectBundlers(TDetectionContext& context, TFindings& findings);
void DetectBorland(TDetectionContext& context, TFindings& findings);
void DetectGo(TDetectionContext& context, TFindings& findings);
void DetectDotNet(TDetectionContext& context, TFindings& findings);
void DetectMsvc(TDetectionContext& context, TFindings& findings);
void DetectEfi(TDetectionContext& context, TFindings& findings);
void DetectInstallers(TDetectionContext& context, TFindings& findings);

}  // namespace tarsik::detections
