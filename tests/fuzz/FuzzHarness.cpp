#include "FuzzHarness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "forms/CurrentHeaders.h"
#include "inspection/detections/Detections.h"
#include "inspection/directories/Certificates.h"
#include "inspection/directories/Clr.h"
#include "inspection/directories/Debug.h"
#include "inspection/directories/Exports.h"
#include "inspection/directories/Imports.h"
#include "inspection/directories/Resources.h"
#include "inspection/directories/Tls.h"
#include "inspection/image/AddressMap.h"
#include "inspection/image/DataDirectories.h"
#include "inspection/image/Entropy.h"
#include "inspection/image/ImageContext.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RawData.h"
#include "inspection/image/RichHeader.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/signatures/SignatureIndex.h"

namespace tarsik::fuzz {

namespace {

std::uint8_t ByteAt(std::span<const std::byte> data, std::int64_t at) {
    if (at < 0 || static_cast<std::uint64_t>(at) >= data.size()) return 0;
    return std::to_integer<std::uint8_t>(data[static_cast<std::size_t>(at)]);
}

std::uint32_t U32At(std::span<const std::byte> data, std::int64_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | ByteAt(data, at + i);
    return value;
}

std::uint16_t U16At(std::span<const std::byte> data, std::int64_t at) {
    return static_cast<std::uint16_t>(ByteAt(data, at) | (ByteAt(data, at + 1) << 8));
}

bool SameReport(const TImageReport& a, const TImageReport& b) {
    return a.Stage == b.Stage && a.Headers == b.Headers && a.Sections == b.Sections &&
           a.EpSectionName == b.EpSectionName && a.EpFileOffset == b.EpFileOffset &&
           a.FirstBytes == b.FirstBytes;
}

}  // namespace

// The file's own bytes are read here without the core's reader.
std::string CheckImageReport(std::span<const std::byte> data, const TImageReport& report) {
    const std::uint64_t size = data.size();
    const bool mz = size >= 2 && U16At(data, 0) == 0x5A4D;
    if (!mz) {
        if (report.Stage != TInspectStage::NoDosHeader)
            return "no MZ, yet the stage is not NoDosHeader";
        if (!report.Sections.empty() || !report.EpSectionName.empty() || report.EpFileOffset != 0)
            return "a NoDosHeader report has entry-point results";
        return {};
    }

    const auto lfanew = static_cast<std::int32_t>(U32At(data, 60));
    for (std::size_t i = 0; i < WindowHeaderBlockSize; ++i)
        if (std::to_integer<std::uint8_t>(report.Headers[i]) !=
            ByteAt(data, std::int64_t{lfanew} + static_cast<std::int64_t>(i)))
            return "the header block differs from the file's bytes at e_lfanew";

    const bool pe = U32At(data, lfanew) == 0x00004550;
    if (report.Stage != (pe ? TInspectStage::PeImage : TInspectStage::DosOnly))
        return "the stage does not follow the two marks";

    if (!pe) {
        if (!report.Sections.empty() || !report.EpSectionName.empty() || report.EpFileOffset != 0)
            return "a DosOnly report has rows or entry-point results";
    } else {
        const std::uint16_t count = U16At(data, std::int64_t{lfanew} + 6);
        if (report.Sections.size() > count) return "more rows than the header's section count";
        const std::int64_t table =
            std::int64_t{lfanew} + 24 + U16At(data, std::int64_t{lfanew} + 20);
        for (std::size_t i = 0; i < report.Sections.size(); ++i) {
            const std::int64_t at = table + 40 * static_cast<std::int64_t>(i);
            if (at < 0 || static_cast<std::uint64_t>(at) + 40 > size)
                return "a row for a section header that is not wholly inside the file";
            const TSectionRow& row = report.Sections[i];
            std::string name;
            for (int c = 0; c < 8 && ByteAt(data, at + c) != 0; ++c)
                name += static_cast<char>(ByteAt(data, at + c));
            if (row.Name != name || row.VirtualSize != U32At(data, at + 8) ||
                row.VirtualAddress != U32At(data, at + 12) ||
                row.SizeOfRawData != U32At(data, at + 16) ||
                row.PointerToRawData != U32At(data, at + 20) ||
                row.Characteristics != U32At(data, at + 36))
                return "a row differs from its section header";
        }
        // The table ends at the first header the file cannot hold, not before.
        const std::uint64_t next = static_cast<std::uint64_t>(table) + 40 * report.Sections.size();
        if (report.Sections.size() < count && table >= 0 && next + 40 <= size)
            return "the rows stop before a section header that lies inside the file";
        // A section with an empty name may hold the entry point, so only a result with a name or
        // an offset must come from some row.
        const bool found = !report.EpSectionName.empty() || report.EpFileOffset != 0;
        if (found && std::none_of(report.Sections.begin(), report.Sections.end(),
                                  [&](const TSectionRow& row) {
                                      return row.Name == report.EpSectionName;
                                  })) {
            return "the entry point's section is not among the rows";
        }
    }

    for (std::size_t i = 0; i < 4; ++i)
        if (std::to_integer<std::uint8_t>(report.FirstBytes[i]) !=
            ByteAt(data, std::int64_t{report.EpFileOffset} + static_cast<std::int64_t>(i)))
            return "FirstBytes differ from the file's bytes at the entry-point offset";
    return {};
}

namespace {

// The database's line rules, written out plainly to check the reader and matcher against.
struct TReferenceScan {
    std::vector<std::string> Lines;
    bool EndedByCtrlZ = false;
};

TReferenceScan ReferenceLines(std::span<const std::byte> db) {
    TReferenceScan scan;
    std::size_t i = 0;
    while (i < db.size()) {
        if (std::to_integer<char>(db[i]) == '\x1A') {
            scan.EndedByCtrlZ = true;
            break;
        }
        std::string text;
        bool cut = false;
        for (; i < db.size() && std::to_integer<char>(db[i]) != '\n'; ++i) {
            const char c = std::to_integer<char>(db[i]);
            if (c == '\r') continue;  // a lone one is dropped; before LF the LF ends the line
            if (c == '\0') cut = true;
            if (!cut && text.size() < MaxLineLength) text += c;
        }
        if (i < db.size()) ++i;  // the LF
        scan.Lines.push_back(std::move(text));
    }
    return scan;
}

// Copy(s, start, length) with 1-based positions, clipped as the cut-out rules say.
std::string Copy(const std::string& s, std::ptrdiff_t start, std::ptrdiff_t length) {
    if (start < 1) start = 1;
    if (length <= 0 || start > static_cast<std::ptrdiff_t>(s.size())) return {};
    return s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

std::ptrdiff_t Pos(const std::string& s, char c) {
    const auto at = s.find(c);
    return at == std::string::npos ? 0 : static_cast<std::ptrdiff_t>(at) + 1;
}

std::vector<TSignatureMatch> ReferenceMatches(const TReferenceScan& scan,
                                              std::span<const std::byte> file,
                                              std::uint32_t offset) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::vector<TSignatureMatch> found;
    for (std::size_t lineNo = 1; lineNo <= scan.Lines.size(); ++lineNo) {
        const std::string& line = scan.Lines[lineNo - 1];
        const std::string pattern = Copy(line, Pos(line, '=') + 1, Pos(line, ']') - 1);
        const auto k = static_cast<std::ptrdiff_t>(pattern.size()) - 1;
        bool matches = true;
        for (std::ptrdiff_t i = 1; i <= k && matches; ++i) {
            const std::uint8_t byte = ByteAt(file, static_cast<std::int64_t>(offset) + (i - 1) / 2);
            const char digit = Digits[(i - 1) % 2 == 0 ? byte >> 4 : byte & 0xF];
            const char want = pattern[static_cast<std::size_t>(i - 1)];
            matches = want == ':' || want == digit;
        }
        if (matches) found.push_back({lineNo, Copy(line, Pos(line, '[') + 1, Pos(line, '=') - 2)});
    }
    return found;
}

}  // namespace

std::size_t TMemoryStream::Read(std::span<std::byte> out) {
    std::size_t count = std::min(out.size(), bytes_.size() - at_);
    if (maxBlock_ != 0) count = std::min(count, maxBlock_);
    if (count != 0) std::memcpy(out.data(), bytes_.data() + at_, count);
    at_ += count;
    return count;
}

std::size_t TMemoryStream::ReadAt(std::uint64_t offset, std::span<std::byte> out) const {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count =
        std::min(out.size(), bytes_.size() - static_cast<std::size_t>(offset));
    if (count != 0) std::memcpy(out.data(), bytes_.data() + offset, count);
    return count;
}

std::string CheckContent(std::span<const std::byte> data, const TImageReport& report) {
    const std::uint64_t size = data.size();
    TEntropyScan scan(report.Sections, size);
    // An uneven block size puts section ends at every place relative to a block.
    constexpr std::size_t Block = 61;
    for (std::size_t at = 0; at < data.size(); at += Block)
        scan.Add(data.subspan(at, std::min(Block, data.size() - at)));
    const TEntropies entropies = scan.Result();
    auto plain = [&data](std::uint64_t from, std::uint64_t to) {
        TByteCounts counts{};
        for (std::uint64_t i = from; i < to; ++i)
            ++counts[ByteAt(data, static_cast<std::int64_t>(i))];
        return ShannonEntropy(counts);
    };
    if (std::abs(entropies.File - plain(0, size)) > 1e-9)
        return "the file's entropy differs from a plain count of its bytes";
    if (entropies.Sections.size() != report.Sections.size())
        return "not one section entropy per row";

    std::optional<std::uint64_t> furthest;
    for (std::size_t i = 0; i < report.Sections.size(); ++i) {
        const TSectionRow& row = report.Sections[i];
        const std::uint64_t start = row.PointerToRawData;
        const std::uint64_t end = start + row.SizeOfRawData;
        const std::optional<double>& got = entropies.Sections[i];
        if (row.SizeOfRawData == 0 || start >= size) {
            if (got) return "a section with no raw data in the file has an entropy";
        } else if (!got || std::abs(*got - plain(start, std::min(end, size))) > 1e-9) {
            return "a section's entropy differs from a plain count of its clipped raw data";
        }
        if (row.SizeOfRawData != 0) furthest = std::max(furthest.value_or(0), end);
    }
    std::optional<TByteRange> overlay;
    if (report.Stage == TInspectStage::PeImage && furthest && *furthest < size)
        overlay = TByteRange{*furthest, size - *furthest};
    if (FindOverlay(report, size) != overlay)
        return "the overlay is not what lies past the furthest end of the sections' raw data";

    if (report.EpSectionIndex) {
        if (*report.EpSectionIndex >= report.Sections.size() ||
            report.Sections[*report.EpSectionIndex].Name != report.EpSectionName)
            return "the entry point's row index does not name its section";
    } else if (!report.EpSectionName.empty()) {
        return "a named entry-point section without its row index";
    }
    return {};
}

namespace {

std::string CheckImports(const TImageContext& image) {
    const TImports imports = ReadImports(image).ValueOrEmpty();
    if (imports.Modules.size() > MaxImportModules) return "more imported modules than the cap";
    std::size_t functions = 0;
    for (const TImportedModule& module : imports.Modules) {
        functions += module.Functions.size();
        for (const TImportedFunction& function : module.Functions)
            if (function.ByName && function.NameLength > MaxImportNameLength)
                return "an imported name longer than the cap";
    }
    if (functions > MaxImportedFunctions) return "more imported functions than the cap";
    const bool anyDirect =
        std::any_of(imports.Modules.begin(), imports.Modules.end(),
                    [](const TImportedModule& m) { return !m.Delayed && !m.Functions.empty(); });
    if (ImportHashText(imports).has_value() != anyDirect)
        return "an import hash text without imported functions, or none with them";
    return {};
}

std::string CheckExports(const TImageContext& image) {
    const TRead<TExports> exports = ReadExports(image);
    if (!exports) return {};
    // Each address-table slot once, or once for each of its names.
    if (exports->Functions.size() > 2 * MaxExportedFunctions) return "more exports than the cap";
    for (const TExportedFunction& function : exports->Functions) {
        if (function.Rva == 0) return "an empty address-table slot listed as an export";
        if (function.Name && function.Name->size() > MaxExportNameLength)
            return "an export name longer than the cap";
    }
    return {};
}

std::string CheckResources(const TImageContext& image) {
    const TResources resources = ReadResources(image).ValueOrEmpty();
    if (resources.Entries.size() > MaxResourceEntries) return "more resources than the cap";
    for (const TResourceEntry& entry : resources.Entries) {
        if (entry.FileOffset && !image.Reader().Holds(*entry.FileOffset, entry.Size))
            return "a resource's file offset the file does not hold whole";
    }
    if (const auto info = ReadVersionInfo(image, resources)) {
        if (info->Strings.size() > MaxVersionStrings) return "more version strings than the cap";
        std::size_t text = 0;
        for (const TVersionString& string : info->Strings)
            text += string.Key.size() + string.Value.size();
        // UTF-16 becomes at most 3 bytes of UTF-8 for each 2 bytes.
        if (text > MaxVersionInfoSize * 3 / 2) return "version strings longer than their block";
    }
    if (const auto manifest = ReadManifest(image, resources))
        if (manifest->Text.size() > MaxManifestSize * 3 / 2) return "a manifest past the cap";
    if (const auto icon = MainIconFile(image, resources))
        if (icon->size() > MaxIconFileSize) return "an icon file past the cap";
    return {};
}

}  // namespace

// The parsers of debug records, TLS, .NET and certificates: within their caps, and nothing for a
// file that is not a PE image.
namespace {
std::string CheckDebugTlsClrAndCertificates(const TFileSource& file, const TImageReport& report) {
    const bool pe = report.Stage == TInspectStage::PeImage;
    const TImageContext image(file, report);
    const TDebugDirectory debug = ReadDebugDirectory(image).ValueOrEmpty();
    if (debug.Records.size() > MaxDebugRecords) return "more debug records than the cap";
    if (!pe && !debug.Records.empty()) return "debug records in a file that is no PE image";
    for (const TDebugRecord& record : debug.Records)
        if (record.CodeView && record.CodeView->Path.Text.size() > MaxPdbPathLength)
            return "a PDB path longer than the cap";
    const TRead<TTlsDirectory> tls = ReadTlsDirectory(image);
    if (tls && tls->Callbacks.size() > MaxTlsCallbacks) return "more TLS callbacks than the cap";
    if (tls && std::find(tls->Callbacks.begin(), tls->Callbacks.end(), 0u) != tls->Callbacks.end())
        return "a zero among the TLS callbacks";
    const TRead<TClrHeader> clr = ReadClrHeader(image);
    if (clr && clr->Metadata && clr->Metadata->Streams.size() > MaxClrStreams)
        return "more metadata streams than the cap";
    if (!pe && (tls || clr)) return "a directory parsed in a file that is no PE image";

    // The certificate table, and the DER readers on each entry's bytes (the PKCS#7 parse itself is
    // the system library's).
    const TRead<TCertificateTable> table = ReadCertificateTable(image);
    if (table && table->Entries.size() > MaxCertificates) return "more certificates than the cap";
    const TCheckedReader reader(file);
    if (table)
        for (const TCertificateEntry& entry : table->Entries) {
            if (entry.Data.Size > 0x10000) continue;
            const auto bytes =
                reader.Bytes(entry.Data.Offset, static_cast<std::size_t>(entry.Data.Size));
            if (!bytes) continue;
            if (const auto digest = ReadIndirectDigest(*bytes);
                digest && digest->Digest.size() > 64)
                return "a signed digest longer than any digest";
            DistinguishedNameText(*bytes);
        }
    if (const std::optional<TAuthenticodeSkips> skips = AuthenticodeSkips(image)) {
        std::uint64_t kept = 0;
        TSkippingFeed feed(*skips, [&](std::span<const std::byte> part) { kept += part.size(); });
        std::array<std::byte, 97> block{};
        for (std::uint64_t at = 0; at < file.Size(); at += block.size())
            feed.Add(std::span(block).first(
                static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), file.Size() - at))));
        std::uint64_t skipped = 0;
        for (const TByteRange& skip : *skips) skipped += skip.Size;
        if (kept + skipped != file.Size()) return "the Authenticode runs do not add up to the file";
    }
    return {};
}
}  // namespace

// Every directory parser on the file: within its caps, and never a read outside the file (the
// sanitizers and the checked reader see to that).
std::string CheckDirectoryParsers(const TFileSource& file, const TImageReport& report) {
    const TImageContext image(file, report);
    if (std::string problem = CheckImports(image); !problem.empty()) return problem;
    if (std::string problem = CheckExports(image); !problem.empty()) return problem;
    if (std::string problem = CheckResources(image); !problem.empty()) return problem;
    return CheckDebugTlsClrAndCertificates(file, report);
}

std::string CheckDirectories(const TFileSource& file, const TImageReport& report) {
    const TDataDirectories directories = TImageContext(file, report).Directories();
    if (directories.Count > DirectoryCount) return "more than sixteen directories honoured";
    if (report.Stage != TInspectStage::PeImage) {
        for (const auto& entry : directories.Entries)
            if (entry) return "a directory in a file that is no PE image";
        return {};
    }
    const TAddressMap map(THeaderFields(report.Headers), report.Sections, file.Size());
    const TCheckedReader reader(file);
    for (const auto& entry : directories.Entries) {
        if (!entry) continue;
        const TMappedRva mapped = map.Map(entry->VirtualAddress);
        if (mapped.Contiguous > 0 && !reader.Holds(mapped.FileOffset, mapped.Contiguous))
            return "the address map points past the end of the file";
        if (const auto offset = map.MapRange(entry->VirtualAddress, entry->Size)) {
            if (!reader.Holds(*offset, entry->Size)) return "a mapped range the file does not hold";
            reader.AsciiZ(*offset, 256);
        }
    }
    return CheckDirectoryParsers(file, report);
}

std::string CheckRichHeader(std::span<const std::byte> data, const TImageReport& report) {
    const TMemorySource memory(data);
    const TCountingSource file(memory);
    // At the e_lfanew the inspection found, as the gathering reads it.
    const std::optional<TRichHeader> rich = ReadRichHeader(file, report.ELfanew);
    if (file.BytesRequested() > 64 + RichSearchLimit)
        return "the Rich header search read past its limit";
    if (!rich) return {};
    if (ByteAt(data, 0) != 'M' || ByteAt(data, 1) != 'Z')
        return "a Rich header in a file without MZ";
    const auto lfanew = static_cast<std::int32_t>(U32At(data, 0x3C));
    const std::int64_t stubEnd = std::min<std::int64_t>(
        {lfanew, static_cast<std::int64_t>(data.size()), std::int64_t{RichSearchLimit}});
    const std::int64_t at = rich->RichOffset;
    if (at < 64 || at % 4 != 0 || at + 4 > stubEnd || U32At(data, at) != 0x68636952)
        return "\"Rich\" is not where the header says";
    const bool noKey = at + 8 > stubEnd;
    if (noKey != (rich->Shape == TRichShape::NoKey)) return "a key read past the stub, or missed";
    if (rich->Shape == TRichShape::NoKey || rich->Shape == TRichShape::NoStart)
        return rich->Entries.empty() && rich->Decoded.empty() ? "" : "entries without a start";
    const std::uint32_t key = U32At(data, at + 4);
    const std::int64_t start = rich->StartOffset;
    if (rich->Key != key || start < 64 || start >= at || (U32At(data, start) ^ key) != 0x536E6144)
        return "\"DanS\" or the key is not where the header says";
    if (rich->Decoded.size() != static_cast<std::size_t>(at - start))
        return "the decoded bytes are not those from \"DanS\" to \"Rich\"";
    for (std::size_t i = 0; i < rich->Decoded.size(); ++i) {
        const auto keyByte = static_cast<std::uint8_t>(key >> (8 * (i % 4)));
        if (std::to_integer<std::uint8_t>(rich->Decoded[i]) !=
            (ByteAt(data, start + static_cast<std::int64_t>(i)) ^ keyByte))
            return "a decoded byte is not the file's byte under the key";
    }
    const std::int64_t entryBytes = std::max<std::int64_t>(0, at - start - 16);
    if (rich->Entries.size() != static_cast<std::size_t>(entryBytes / 8))
        return "not every whole entry was decoded";
    if ((rich->Shape == TRichShape::HalfEntry) != (at - start < 16 || (at - start - 16) % 8 != 0))
        return "half an entry not reported, or reported where there is none";
    for (std::size_t i = 0; i < rich->Entries.size(); ++i) {
        const std::int64_t entry = start + 16 + 8 * static_cast<std::int64_t>(i);
        const std::uint32_t compId = U32At(data, entry) ^ key;
        const TRichEntry& e = rich->Entries[i];
        if (e.ProductId != compId >> 16 || e.Build != (compId & 0xFFFF) ||
            e.Count != (U32At(data, entry + 4) ^ key))
            return "an entry is not the file's bytes under the key";
    }
    if (rich->ChecksumMatches != (rich->Checksum == key)) return "the checksum check disagrees";
    return {};
}

std::string CheckDetections(const TFileSource& file, const TImageReport& report) {
    const std::vector<TDetection> found = Detect(file, report);
    if (report.Stage == TInspectStage::NoDosHeader && !found.empty())
        return "a detection in a file that is not \"MZ\"";
    for (const TDetection& detection : found) {
        if (detection.Name.empty() || detection.Evidence.empty())
            return "a detection without a name or evidence";
        if (detection.Version && detection.Version->empty()) return "an empty version";
    }
    if (Detect(file, report) != found) return "two detections of one file differ";
    // The content pass's entropies stand in for the detections' own measure of the entry section.
    if (file.Size() <= 0x10000) {
        TEntropyScan scan(report.Sections, file.Size());
        std::vector<std::byte> bytes(static_cast<std::size_t>(file.Size()));
        ReadZeroFilled(file, 0, bytes);
        scan.Add(bytes);
        if (Detect(file, report, scan.Result().Sections) != found)
            return "detections differ when given the content pass's entropies";
    }
    return {};
}

std::string InspectImageOnce(std::span<const std::byte> data) {
    const TMemorySource memory(data);
    const TCountingSource file(memory);
    const TImageReport report = InspectImage(file);
    if (std::string problem = CheckImageReport(data, report); !problem.empty()) return problem;
    if (file.BytesRequested() > data.size() + InspectOverhead)
        return "inspection asked for more bytes than the file and its headers hold";
    if (!SameReport(report, InspectImage(memory))) return "two inspections of one file differ";

    // The plain counts cost a pass per section: only for inputs of a fuzzer's size.
    if (data.size() <= 0x10000 && report.Sections.size() <= 1024) {
        if (std::string problem = CheckContent(data, report); !problem.empty()) return problem;
    }

    if (std::string problem = CheckRichHeader(data, report); !problem.empty()) return problem;
    if (std::string problem = CheckDetections(memory, report); !problem.empty()) return problem;

    RememberHeaders(report);
    if (report.Stage != TInspectStage::NoDosHeader && CurrentHeaders() != report.Headers)
        return "CurrentHeaders does not hold the inspected file's block";
    return CheckDirectories(memory, report);
}

std::string SignaturesInput(std::uint32_t offset, std::uint8_t block, std::string_view file,
                            std::string_view database) {
    std::string input;
    for (int i = 0; i < 4; ++i) input += static_cast<char>((offset >> (8 * i)) & 0xFF);
    input += static_cast<char>(block);
    input += static_cast<char>(file.size() & 0xFF);
    input += static_cast<char>((file.size() >> 8) & 0xFF);
    input += file;
    input += database;
    return input;
}

std::string SignaturesOnce(std::span<const std::byte> data) {
    constexpr std::size_t HeadSize = 7;
    if (data.size() < HeadSize) return {};
    const std::uint32_t offset = U32At(data, 0);
    const std::size_t block = ByteAt(data, 4);
    const std::size_t fileSize = std::min<std::size_t>(U16At(data, 5), data.size() - HeadSize);
    const auto file = data.subspan(HeadSize, fileSize);
    const auto database = data.subspan(HeadSize + fileSize);

    const TReferenceScan expected = ReferenceLines(database);
    {
        TMemoryStream stream(database, block);
        TDatabaseLineReader reader(stream);
        TDatabaseLine line;
        std::size_t count = 0;
        while (reader.Next(line)) {
            if (line.Text.size() > MaxLineLength) return "a line longer than the limit";
            if (count >= expected.Lines.size()) return "more lines than the database holds";
            if (line.Text != expected.Lines[count])
                return "a line's text differs from the line rules";
            ++count;
        }
        if (count != expected.Lines.size()) return "fewer lines than the database holds";
        if (reader.EndedByCtrlZ() != expected.EndedByCtrlZ) return "the Ctrl-Z end was missed";
    }

    const TMemorySource source(file);
    const std::vector<TSignatureMatch> wantMatches = ReferenceMatches(expected, file, offset);
    const std::string want = wantMatches.empty() || wantMatches.front().Name.empty()
                                 ? std::string(UnknownName)
                                 : wantMatches.front().Name;
    std::size_t steps = 0;
    const TScanControl counting{[&] { ++steps; }, {}};
    for (const std::size_t blockSize : {block, std::size_t{0}}) {
        TMemoryStream stream(database, blockSize);
        const std::optional<std::string> name = SignInfo(stream, source, offset, counting);
        if (!name) return "a scan that nobody stopped returned no name";
        if (*name != want) return "the identification differs from the matching rules";
    }

    {
        TMemoryStream stream(database, block);
        if (SignMatches(stream, source, offset) != wantMatches)
            return "the scan's list of matches differs from the matching rules";
    }

    // The index read once must answer every file as the scan does.
    {
        const auto index = TSignatureIndex::Read(std::make_unique<TMemoryStream>(database, block));
        if (!index) return "an index without a memory limit was refused";
        if (index->Lines() != expected.Lines.size()) return "the index counted other lines";
        if (index->SignInfo(source, offset) != want)
            return "the index's identification differs from the scan's";
        if (index->Matches(source, offset) != wantMatches)
            return "the index's list of matches differs from the scan's";
        // A second file, the same bytes one further on, against the same index.
        const std::uint32_t next = offset + 1;
        TMemoryStream again(database, 0);
        if (index->SignInfo(source, next) != SignInfo(again, source, next))
            return "the index's identification of a second file differs from the scan's";
    }
    // With no floor under the work a file may cost, small databases too are scanned for files
    // that the table would answer slowly: the answers must not change.
    {
        const auto index = TSignatureIndex::Read(std::make_unique<TMemoryStream>(database, block),
                                                 {.WorkFloor = 0});
        if (!index) return "an index without a memory limit was refused";
        TSignatureIndex::TQueryCost cost;
        if (index->SignInfo(source, offset, &cost) != want)
            return "the identification of an index that may scan differs from the scan's";
        if (index->Matches(source, offset, &cost) != wantMatches)
            return "the matches of an index that may scan differ from the scan's";
    }

    // Read in parts on several threads, a small database too must answer as it reads whole.
    {
        // The parts one after another: the harness stays on one thread.
        const auto inTurn = [](std::size_t count, const std::function<void(std::size_t)>& task) {
            for (std::size_t i = 0; i < count; ++i) task(i);
        };
        const auto index =
            TSignatureIndex::Read(std::make_unique<TMemoryStream>(database, block),
                                  {.Threads = 3, .PartBytes = 1, .RunParts = inTurn});
        if (!index) return "an index read in parts without a memory limit was refused";
        if (index->Lines() != expected.Lines.size())
            return "the index read in parts counted other lines";
        if (index->SignInfo(source, offset) != want)
            return "the identification of an index read in parts differs from the scan's";
        if (index->Matches(source, offset) != wantMatches)
            return "the matches of an index read in parts differ from the scan's";
    }
    // The database cut in two at its middle byte and read as a sequence of two, as the user's own
    // and the shipped one are: each part by the line rules on its own, the first match in either
    // naming the file, by the scan and by an index of each part alike.
    {
        const std::size_t cut = database.size() / 2;
        const std::span<const std::byte> parts[] = {database.first(cut), database.subspan(cut)};
        std::vector<TSignatureMatch> wantSequence;
        for (std::size_t i = 0; i < 2; ++i) {
            for (TSignatureMatch match : ReferenceMatches(ReferenceLines(parts[i]), file, offset)) {
                match.Database = i;
                wantSequence.push_back(std::move(match));
            }
        }
        const std::string wantName = IdentificationOf(wantSequence);
        TMemoryStream first(parts[0], block);
        TMemoryStream second(parts[1], block);
        TByteStream* const sequence[] = {&first, &second};
        if (SignInfo(sequence, source, offset) != wantName)
            return "the identification over two databases differs from the matching rules";
        TMemoryStream firstAgain(parts[0], block);
        TMemoryStream secondAgain(parts[1], block);
        TByteStream* const again[] = {&firstAgain, &secondAgain};
        if (SignMatches(again, source, offset) != wantSequence)
            return "the matches over two databases differ from the matching rules";
        const auto firstIndex =
            TSignatureIndex::Read(std::make_unique<TMemoryStream>(parts[0], block));
        const auto secondIndex =
            TSignatureIndex::Read(std::make_unique<TMemoryStream>(parts[1], block));
        if (!firstIndex || !secondIndex) return "an index without a memory limit was refused";
        const TSignatureIndex* const indexes[] = {firstIndex.get(), secondIndex.get()};
        if (IndexedSignInfo(indexes, source, offset) != wantName)
            return "the indexes' identification over two databases differs from the scan's";
        if (IndexedMatches(indexes, source, offset) != wantSequence)
            return "the indexes' matches over two databases differ from the scan's";
    }

    // Stopped part way, a scan ends without a name, or with the name it had already found.
    const std::size_t stopAfter = steps / 4;
    std::size_t asked = 0;
    const TScanControl stopping{{}, [&] { return ++asked > stopAfter; }};
    TMemoryStream stream(database, block);
    const std::optional<std::string> stopped = SignInfo(stream, source, offset, stopping);
    if (stopped && *stopped != want) return "a stopped scan returned a different name";
    return {};
}

}  // namespace tarsik::fuzz
