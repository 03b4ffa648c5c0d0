#include "inspection/image/ImageReport.h"

#include <algorithm>
#include <cstring>

#include "inspection/image/HeaderFields.h"
#include "inspection/io/ByteReader.h"

namespace tarsik {

namespace {

// The format compares the entry point as a signed 32-bit number against unsigned section bounds.
bool SignedNotBelow(std::int32_t signedValue, std::uint32_t unsignedBound) {
    return static_cast<std::int64_t>(signedValue) >= static_cast<std::int64_t>(unsignedBound);
}

// The 248 bytes at a signed offset; bytes before the start or past the end of the file are zero.
TWindowHeaderBlock ReadHeaderBlock(const TFileSource& file, std::int32_t offset) {
    TWindowHeaderBlock block{};
    std::span<std::byte> out(block);
    std::uint64_t from = 0;
    if (offset < 0) {
        const auto before = std::min<std::uint64_t>(
            WindowHeaderBlockSize, static_cast<std::uint64_t>(-static_cast<std::int64_t>(offset)));
        out = out.subspan(static_cast<std::size_t>(before));
    } else {
        from = static_cast<std::uint64_t>(offset);
    }
    ReadZeroFilled(file, from, out);
    return block;
}

TSectionRow SectionRowAt(const ByteReader& table, std::uint64_t at) {
    TSectionRow row;
    for (std::uint64_t i = 0; i < 8; ++i) {
        const std::uint8_t c = table.U8(at + i);
        if (c == 0) break;
        row.Name += static_cast<char>(c);
    }
    row.VirtualSize = table.U32(at + 8);
    row.VirtualAddress = table.U32(at + 12);
    row.SizeOfRawData = table.U32(at + 16);
    row.PointerToRawData = table.U32(at + 20);
    row.Characteristics = table.U32(at + 36);
    return row;
}

// Only headers that lie wholly inside the file become rows: a count the file cannot hold costs
// nothing beyond the file's own size.
std::vector<TSectionRow> ReadSectionRows(const TFileSource& file, std::uint64_t tableOffset,
                                         std::uint16_t count) {
    const std::uint64_t size = file.Size();
    if (tableOffset >= size) return {};
    const std::uint64_t whole =
        std::min<std::uint64_t>(count, (size - tableOffset) / SectionHeaderSize);
    std::vector<std::byte> table(static_cast<std::size_t>(whole * SectionHeaderSize));
    // A file that shrank since it was opened yields fewer bytes: rows only for what was read.
    const std::uint64_t read = file.ReadAt(tableOffset, table) / SectionHeaderSize;
    const ByteReader reader(table);
    std::vector<TSectionRow> rows;
    rows.reserve(static_cast<std::size_t>(read));
    for (std::uint64_t i = 0; i < read; ++i)
        rows.push_back(SectionRowAt(reader, i * SectionHeaderSize));
    return rows;
}

// The entry point's section and offset by the rows' bare bounds, as the main window has always
// shown them: signed compare, inclusive end, last match wins, no alignment. This rule is the
// entry point's alone; every other address goes through TAddressMap, which maps as the loader does.
void LocateEntryPointByRowBounds(TImageReport& report, std::uint32_t entryPoint) {
    const auto signedEntry = static_cast<std::int32_t>(entryPoint);
    // No early exit: when sections overlap, the last one that holds the entry point wins.
    for (std::size_t i = 0; i < report.Sections.size(); ++i) {
        const TSectionRow& row = report.Sections[i];
        const std::uint32_t end =
            row.VirtualAddress + row.VirtualSize;  // wraps, as the format does
        const bool holds = SignedNotBelow(signedEntry, row.VirtualAddress) &&
                           static_cast<std::int64_t>(end) >= signedEntry;
        if (holds) {
            report.EpSectionName = row.Name;
            report.EpSectionIndex = i;
            report.EpFileOffset = entryPoint - row.VirtualAddress + row.PointerToRawData;
        }
    }
}

}  // namespace

TImageReport InspectImage(const TFileSource& file) {
    TImageReport report;

    std::array<std::byte, DosHeaderSize> dosHeader{};
    ReadZeroFilled(file, 0, dosHeader);
    const ByteReader dos(dosHeader);
    if (file.Size() < 2 || dos.U16(0) != DosMagic) return report;

    const auto eLfanew = static_cast<std::int32_t>(dos.U32(ELfanewOffset));
    report.ELfanew = eLfanew;
    report.Headers = ReadHeaderBlock(file, eLfanew);
    const THeaderFields headers(report.Headers);

    if (headers.Signature() != NtSignature) {
        report.Stage = TInspectStage::DosOnly;
    } else {
        report.Stage = TInspectStage::PeImage;
        // The table follows the optional header, whose size the file header gives.
        const std::int64_t tableOffset =
            eLfanew + std::int64_t{OptionalHeaderOffset} + headers.SizeOfOptionalHeader();
        report.Sections = ReadSectionRows(file, static_cast<std::uint64_t>(tableOffset),
                                          headers.NumberOfSections());

        LocateEntryPointByRowBounds(report, headers.AddressOfEntryPoint());
    }

    ReadZeroFilled(file, report.EpFileOffset, report.FirstBytes);
    return report;
}

namespace {
ByteReader Fields(const TWindowHeaderBlock& block) { return ByteReader(block); }

// The sixteen shown fields are read at the places the one table gives for the block's layout.
std::uint64_t Shown(const THeaderFields& headers, THeaderField field) {
    return FieldValue(headers, HeaderFieldRow(field)).value_or(0);
}
std::uint32_t Shown32(const THeaderFields& headers, THeaderField field) {
    return static_cast<std::uint32_t>(Shown(headers, field));
}
std::uint16_t Shown16(const THeaderFields& headers, THeaderField field) {
    return static_cast<std::uint16_t>(Shown(headers, field));
}
}  // namespace

THeaderLayout THeaderFields::Layout() const {
    return Magic() == Pe32PlusMagic ? THeaderLayout::Pe32Plus : THeaderLayout::Pe32;
}

std::uint32_t THeaderFields::Signature() const { return Fields(block_).U32(0); }
std::uint16_t THeaderFields::Machine() const { return Fields(block_).U16(4); }
std::uint16_t THeaderFields::NumberOfSections() const {
    return Shown16(*this, THeaderField::NumberOfSections);
}
std::uint32_t THeaderFields::TimeDateStamp() const {
    return Shown32(*this, THeaderField::TimeDateStamp);
}
std::uint16_t THeaderFields::SizeOfOptionalHeader() const {
    return Shown16(*this, THeaderField::SizeOfOptionalHeader);
}
std::uint16_t THeaderFields::Characteristics() const {
    return Shown16(*this, THeaderField::Characteristics);
}
// Read directly: the layout itself depends on it.
std::uint16_t THeaderFields::Magic() const {
    return Fields(block_).U16(HeaderFieldRow(THeaderField::Magic).Pe32.Offset);
}
std::uint8_t THeaderFields::MajorLinkerVersion() const { return Fields(block_).U8(26); }
std::uint8_t THeaderFields::MinorLinkerVersion() const { return Fields(block_).U8(27); }
std::uint32_t THeaderFields::AddressOfEntryPoint() const {
    return Shown32(*this, THeaderField::EntryPoint);
}
std::uint32_t THeaderFields::BaseOfCode() const { return Shown32(*this, THeaderField::BaseOfCode); }
std::optional<std::uint32_t> THeaderFields::BaseOfData() const {
    const auto value = FieldValue(*this, HeaderFieldRow(THeaderField::BaseOfData));
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}
std::uint64_t THeaderFields::ImageBase() const { return Shown(*this, THeaderField::ImageBase); }
std::uint32_t THeaderFields::SectionAlignment() const {
    return Shown32(*this, THeaderField::SectionAlignment);
}
std::uint32_t THeaderFields::FileAlignment() const {
    return Shown32(*this, THeaderField::FileAlignment);
}
std::uint32_t THeaderFields::SizeOfImage() const {
    return Shown32(*this, THeaderField::SizeOfImage);
}
std::uint32_t THeaderFields::SizeOfHeaders() const {
    return Shown32(*this, THeaderField::SizeOfHeaders);
}
std::uint32_t THeaderFields::CheckSum() const { return Shown32(*this, THeaderField::CheckSum); }
std::uint16_t THeaderFields::Subsystem() const { return Shown16(*this, THeaderField::Subsystem); }
std::uint32_t THeaderFields::NumberOfRvaAndSizes() const {
    return Shown32(*this, THeaderField::NumberOfRvaAndSizes);
}
std::uint32_t THeaderFields::DirectoryAddress(TDirectory directory) const {
    return Fields(block_).U32(DataDirectoryOffset(Layout()) +
                              8 * std::uint64_t{static_cast<unsigned>(directory)});
}
std::uint32_t THeaderFields::DirectorySize(TDirectory directory) const {
    return Fields(block_).U32(DataDirectoryOffset(Layout()) +
                              8 * std::uint64_t{static_cast<unsigned>(directory)} + 4);
}

}  // namespace tarsik
