#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarsik::test {

// Builds small PE32 images in memory, so that a fixture states only what matters to its test.
// By default: "MZ", e_lfanew 0x80, "PE\0\0", machine i386, a 224-byte optional header with
// magic 0x10B, and whatever sections were added, their headers right after the optional header.
class TPeBuilder {
public:
    TPeBuilder();

    TPeBuilder& Lfanew(std::int32_t offset);
    TPeBuilder& DosMagic(std::uint16_t magic);
    TPeBuilder& Signature(std::uint32_t signature);
    TPeBuilder& OptionalHeaderSize(std::uint16_t size);
    TPeBuilder& NumberOfSections(std::uint16_t count);  // overrides the count of added sections
    TPeBuilder& EntryPoint(std::uint32_t rva);
    // Sets a field of the 248-byte NT header block by its offset in the block.
    TPeBuilder& Field8(std::size_t offset, std::uint8_t value);
    TPeBuilder& Field16(std::size_t offset, std::uint16_t value);
    TPeBuilder& Field32(std::size_t offset, std::uint32_t value);
    TPeBuilder& Field64(std::size_t offset, std::uint64_t value);
    // A 64-bit image: machine AMD64, magic 0x20B, a 240-byte optional header and sixteen data
    // directories counted at the 64-bit place; everything else stays as set.
    TPeBuilder& Pe32Plus();
    // A data directory entry and the directory count, each written at its place in the layout the
    // image has when it is built (so also after Pe32Plus()); entries 14 and 15 of a 64-bit image
    // lie past the 248-byte block.
    TPeBuilder& Directory(unsigned entry, std::uint32_t address, std::uint32_t size);
    TPeBuilder& RvaAndSizes(std::uint32_t count);
    TPeBuilder& Section(const std::string& name, std::uint32_t virtualAddress,
                        std::uint32_t virtualSize, std::uint32_t pointerToRawData,
                        std::uint32_t sizeOfRawData = 0, std::uint32_t characteristics = 0);
    // Raw bytes at a file offset, written last.
    TPeBuilder& BytesAt(std::size_t offset, std::initializer_list<std::uint8_t> bytes);
    TPeBuilder& BytesAt(std::size_t offset, const std::vector<std::uint8_t>& bytes);
    // Little-endian words and text (without its zero) at a file offset, written last as BytesAt.
    TPeBuilder& Words32At(std::size_t offset, std::initializer_list<std::uint32_t> words);
    TPeBuilder& Words64At(std::size_t offset, std::initializer_list<std::uint64_t> words);
    TPeBuilder& TextAt(std::size_t offset, const std::string& text);
    // A loadable layout for directory fixtures: alignments 0x1000 and 0x200, headers of 0x200
    // bytes, and one section ".data" whose RVA DataRva lies at file offset DataOffset, with
    // 0x800 bytes of raw data in a 0x1000-byte section (the rest is zero-filled).
    static constexpr std::uint32_t DataRva = 0x1000;
    static constexpr std::uint32_t DataOffset = 0x200;
    TPeBuilder& DataSection();
    // The file's exact size: cut or padded with zeros. Without it, the file ends after the last
    // byte written.
    TPeBuilder& FileSize(std::size_t size);

    std::vector<std::byte> Build() const;

    // A plain DOS program: "MZ" and nothing that looks like a PE header.
    static std::vector<std::byte> DosProgram(std::size_t size = 128);

private:
    struct TSection {
        std::string name;
        std::uint32_t virtualAddress, virtualSize, pointerToRawData, sizeOfRawData, characteristics;
    };
    struct TPatch {
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };

    std::uint16_t dosMagic_ = 0x5A4D;
    std::int32_t lfanew_ = 0x80;
    std::vector<std::uint8_t> block_;  // the 248-byte NT header block
    std::optional<std::uint16_t> numberOfSections_;
    std::vector<TSection> sections_;
    std::vector<TPatch> patches_;
    std::optional<std::size_t> fileSize_;
    std::vector<std::pair<unsigned, std::uint64_t>> directories_;  // entry, size << 32 | address
    std::optional<std::uint32_t> rvaAndSizes_;
};

}  // namespace tarsik::test
