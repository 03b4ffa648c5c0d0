/*
 * Inspects an executable by following its headers: the DOS header gives the offset of the PE
 * headers, these give the section table, and the sections turn the entry point's address into a
 * file offset from which the first bytes are read. Each step needs the offset found by the one
 * before, and the report's stage records how far the chain got. THeaderFields decodes values from
 * the raw header block on demand. Separately, one block shared by the whole program holds the last
 * remembered headers; inspecting a file does not change it, so a caller has to pass the report to
 * RememberHeaders.
 */
#include "ImageReport.h"

#include <algorithm>
#include <cstring>

#include "ByteReader.h"

namespace tarsik {

namespace {

constexpr std::uint16_t DosMagic = 0x5A4D;         // "MZ"
constexpr std::uint32_t NtSignature = 0x00004550;  // "PE\0\0"
constexpr std::size_t DosHeaderSize = 64;
constexpr std::uint64_t ELfanewOffset = 60;
constexpr std::uint64_t SectionHeaderSize = 40;
// Signature and file header come before the optional header.
constexpr std::int64_t OptionalHeaderOffset = 24;

// The format compares the entry point as a signed 32-bit number against unsigned section bounds.
bool SignedNotBelow(std::int32_t signedValue, std::uint32_t unsignedBound) {
    // Both sides are widened to 64 bits because a direct comparison would turn the signed value
    // unsigned. An entry point of 0xFFFFFFF0 counts as -16 here, below every bound, so no section
    // holds it.
    return static_cast<std::int64_t>(signedValue) >= static_cast<std::int64_t>(unsignedBound);
}

// The 248 bytes at a signed offset; bytes before the start or past the end of the file are zero.
THeaderBlock ReadHeaderBlock(const TFileSource& file, std::int32_t offset) {
    THeaderBlock block{};
    std::span<std::byte> out(block);
    std::uint64_t from = 0;
    if (offset < 0) {
        // With offset -16 the first 16 bytes of the block stay zero and the file's first byte
        // lands at index 16. Negating in 64 bits keeps the lowest 32-bit value from overflowing,
        // and the cap leaves an empty span when the block ends before the file starts.
        const auto before = std::min<std::uint64_t>(
            HeaderBlockSize, static_cast<std::uint64_t>(-static_cast<std::int64_t>(offset)));
        out = out.subspan(static_cast<std::size_t>(before));
    } else {
        from = static_cast<std::uint64_t>(offset);
    }
    ReadZeroFilled(file, from, out);
    return block;
}

TSectionRow SectionRowAt(const ByteReader& table, std::uint64_t at) {
    TSectionRow row;
    // A name that fills all eight bytes has no terminating zero, so the loop is bounded by count
    // as well.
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
    // Must precede the subtraction below, which would wrap. A negative offset, cast to unsigned by
    // the caller, is huge and ends here too.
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

THeaderBlock& CurrentHeadersStore() {
    static THeaderBlock block{};
    return block;
}

}  // namespace

TImageReport InspectImage(const TFileSource& file) {
    TImageReport report;

    std::array<std::byte, DosHeaderSize> dosHeader{};
    ReadZeroFilled(file, 0, dosHeader);
    const ByteReader dos(dosHeader);
    // A file holding just "MZ" passes: the missing bytes read as zero, so the header offset is 0,
    // the block starts with "MZ" again, and the stage becomes DosOnly.
    if (file.Size() < 2 || dos.U16(0) != DosMagic) return report;

    const auto eLfanew = static_cast<std::int32_t>(dos.U32(ELfanewOffset));
    // Stored before the signature is checked, so a DosOnly report carries the block as well.
    report.Headers = ReadHeaderBlock(file, eLfanew);
    const THeaderFields headers(report.Headers);

    if (headers.Signature() != NtSignature) {
        report.Stage = TInspectStage::DosOnly;
    } else {
        report.Stage = TInspectStage::PeImage;
        // The table follows the optional header, whose size the file header gives.
        const std::int64_t tableOffset =
            eLfanew + OptionalHeaderOffset + headers.SizeOfOptionalHeader();
        // With the headers at 128 and an optional header of 224 bytes, the table starts at 128 +
        // 24 + 224 = 376.
        report.Sections = ReadSectionRows(file, static_cast<std::uint64_t>(tableOffset),
                                          headers.NumberOfSections());

        const std::uint32_t entryPoint = headers.AddressOfEntryPoint();
        const auto signedEntry = static_cast<std::int32_t>(entryPoint);
        // No early exit: when sections overlap, the last one that holds the entry point wins.
        for (const TSectionRow& row : report.Sections) {
            const std::uint32_t end =
                row.VirtualAddress + row.VirtualSize;  // wraps, as the format does
            // The end is inclusive: for a section at 0x1000 of size 0x1000, entry point 0x2000
            // still counts as inside. A later row starting at 0x2000 then replaces it.
            const bool holds = SignedNotBelow(signedEntry, row.VirtualAddress) &&
                               static_cast<std::int64_t>(end) >= signedEntry;
            if (holds) {
                report.EpSectionName = row.Name;
                // Entry point 0x1234 in a section at 0x1000 with raw data at 0x400 gives 0x634.
                report.EpFileOffset = entryPoint - row.VirtualAddress + row.PointerToRawData;
            }
        }
    }

    // Also runs for DosOnly files and when no section holds the entry point; the offset then still
    // has its initial value.
    ReadZeroFilled(file, report.EpFileOffset, report.FirstBytes);
    return report;
}

// The reference is to the live store, so its contents change with the next RememberHeaders or
// ResetCurrentHeaders; copy the block to keep it.
const THeaderBlock& CurrentHeaders() { return CurrentHeadersStore(); }

void RememberHeaders(const TImageReport& report) {
    // A file without a DOS header leaves the previously remembered block in place.
    if (report.Stage != TInspectStage::NoDosHeader) CurrentHeadersStore() = report.Headers;
}

void ResetCurrentHeaders() { CurrentHeadersStore() = THeaderBlock{}; }

namespace {
ByteReader Fields(const THeaderBlock& block) { return ByteReader(block); }
}  // namespace

// Offsets count from the PE signature: the file header starts at 4 and the optional header at 24,
// so the entry point, 16 bytes into the latter, is at 40. They follow the 32-bit PE32 layout.
std::uint32_t THeaderFields::Signature() const { return Fields(block_).U32(0); }
std::uint16_t THeaderFields::NumberOfSections() const { return Fields(block_).U16(6); }
std::uint32_t THeaderFields::TimeDateStamp() const { return Fields(block_).U32(8); }
std::uint16_t THeaderFields::SizeOfOptionalHeader() const { return Fields(block_).U16(20); }
std::uint16_t THeaderFields::Characteristics() const { return Fields(block_).U16(22); }
std::uint16_t THeaderFields::Magic() const { return Fields(block_).U16(24); }
std::uint8_t THeaderFields::MajorLinkerVersion() const { return Fields(block_).U8(26); }
std::uint8_t THeaderFields::MinorLinkerVersion() const { return Fields(block_).U8(27); }
std::uint32_t THeaderFields::AddressOfEntryPoint() const { return Fields(block_).U32(40); }
std::uint32_t THeaderFields::BaseOfCode() const { return Fields(block_).U32(44); }
std::uint32_t THeaderFields::BaseOfData() const { return Fields(block_).U32(48); }
std::uint32_t THeaderFields::ImageBase() const { return Fields(block_).U32(52); }
std::uint32_t THeaderFields::SectionAlignment() const { return Fields(block_).U32(56); }
std::uint32_t THeaderFields::FileAlignment() const { return Fields(block_).U32(60); }
std::uint32_t THeaderFields::SizeOfImage() const { return Fields(block_).U32(80); }
std::uint32_t THeaderFields::SizeOfHeaders() const { return Fields(block_).U32(84); }
std::uint32_t THeaderFields::CheckSum() const { return Fields(block_).U32(88); }
std::uint16_t THeaderFields::Subsystem() const { return Fields(block_).U16(92); }
std::uint32_t THeaderFields::NumberOfRvaAndSizes() const { return Fields(block_).U32(116); }
// Each directory entry is eight bytes, address first. Sixteen entries from 120 end exactly at 248,
// the block's size, so the last index inside it is 15.
std::uint32_t THeaderFields::DirectoryAddress(unsigned entry) const {
    return Fields(block_).U32(120 + 8 * std::uint64_t{entry});
}
std::uint32_t THeaderFields::DirectorySize(unsigned entry) const {
    return Fields(block_).U32(124 + 8 * std::uint64_t{entry});
}

}  // namespace tarsik
