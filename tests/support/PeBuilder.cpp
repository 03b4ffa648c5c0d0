#include "PeBuilder.h"

#include <algorithm>

namespace tarsik::test {

namespace {
void Put(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value,
         std::size_t width) {
    if (bytes.size() < offset + width) bytes.resize(offset + width);
    for (std::size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}
}  // namespace

TPeBuilder::TPeBuilder() : block_(248, 0) {
    Field32(0, 0x00004550);  // "PE\0\0"
    Field16(4, 0x014C);      // i386
    Field16(20, 224);
    Field16(22, 0x0102);
    Field16(24, 0x010B);
    Field32(116, 16);
}

TPeBuilder& TPeBuilder::Lfanew(std::int32_t offset) {
    lfanew_ = offset;
    return *this;
}
TPeBuilder& TPeBuilder::DosMagic(std::uint16_t magic) {
    dosMagic_ = magic;
    return *this;
}
TPeBuilder& TPeBuilder::Signature(std::uint32_t signature) { return Field32(0, signature); }
TPeBuilder& TPeBuilder::OptionalHeaderSize(std::uint16_t size) { return Field16(20, size); }
TPeBuilder& TPeBuilder::NumberOfSections(std::uint16_t count) {
    numberOfSections_ = count;
    return *this;
}
TPeBuilder& TPeBuilder::EntryPoint(std::uint32_t rva) { return Field32(40, rva); }
TPeBuilder& TPeBuilder::Field8(std::size_t offset, std::uint8_t value) {
    Put(block_, offset, value, 1);
    return *this;
}
TPeBuilder& TPeBuilder::Field16(std::size_t offset, std::uint16_t value) {
    Put(block_, offset, value, 2);
    return *this;
}
TPeBuilder& TPeBuilder::Field32(std::size_t offset, std::uint32_t value) {
    Put(block_, offset, value, 4);
    return *this;
}

TPeBuilder& TPeBuilder::Field64(std::size_t offset, std::uint64_t value) {
    Put(block_, offset, value, 8);
    return *this;
}
TPeBuilder& TPeBuilder::Pe32Plus() {
    Field16(4, 0x8664);
    Field16(20, 240);
    Field16(24, 0x020B);
    Field32(116, 0);
    return Field32(132, 16);
}

TPeBuilder& TPeBuilder::Directory(unsigned entry, std::uint32_t address, std::uint32_t size) {
    directories_.emplace_back(entry, (std::uint64_t{size} << 32) | address);
    return *this;
}
TPeBuilder& TPeBuilder::RvaAndSizes(std::uint32_t count) {
    rvaAndSizes_ = count;
    return *this;
}

TPeBuilder& TPeBuilder::Section(const std::string& name, std::uint32_t virtualAddress,
                                std::uint32_t virtualSize, std::uint32_t pointerToRawData,
                                std::uint32_t sizeOfRawData, std::uint32_t characteristics) {
    sections_.push_back(
        {name, virtualAddress, virtualSize, pointerToRawData, sizeOfRawData, characteristics});
    return *this;
}

TPeBuilder& TPeBuilder::BytesAt(std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
    return BytesAt(offset, std::vector<std::uint8_t>(bytes));
}
TPeBuilder& TPeBuilder::BytesAt(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    patches_.push_back({offset, bytes});
    return *this;
}
TPeBuilder& TPeBuilder::Words32At(std::size_t offset, std::initializer_list<std::uint32_t> words) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t word : words) Put(bytes, bytes.size(), word, 4);
    return BytesAt(offset, bytes);
}
TPeBuilder& TPeBuilder::Words64At(std::size_t offset, std::initializer_list<std::uint64_t> words) {
    std::vector<std::uint8_t> bytes;
    for (const std::uint64_t word : words) Put(bytes, bytes.size(), word, 8);
    return BytesAt(offset, bytes);
}
TPeBuilder& TPeBuilder::TextAt(std::size_t offset, const std::string& text) {
    return BytesAt(offset, std::vector<std::uint8_t>(text.begin(), text.end()));
}
TPeBuilder& TPeBuilder::DataSection() {
    Field32(56, 0x1000);  // SectionAlignment
    Field32(60, 0x200);   // FileAlignment
    Field32(80, 0x2000);  // SizeOfImage
    Field32(84, 0x200);   // SizeOfHeaders
    Section(".data", DataRva, 0x1000, DataOffset, 0x800);
    return FileSize(DataOffset + 0x800);
}
TPeBuilder& TPeBuilder::FileSize(std::size_t size) {
    fileSize_ = size;
    return *this;
}

std::vector<std::byte> TPeBuilder::Build() const {
    // Nothing is written past the file's size, so a header placed far away costs nothing.
    const std::size_t limit = fileSize_.value_or(std::size_t{16} << 20);
    std::vector<std::uint8_t> file(64, 0);
    const auto put = [&](std::size_t offset, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width && offset + i < limit; ++i) {
            if (file.size() <= offset + i) file.resize(offset + i + 1);
            file[offset + i] = static_cast<std::uint8_t>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
        }
    };
    put(0, dosMagic_, 2);
    put(60, static_cast<std::uint32_t>(lfanew_), 4);

    std::vector<std::uint8_t> block = block_;
    const bool pe32Plus = block[24] == 0x0B && block[25] == 0x02;
    const std::size_t countAt = pe32Plus ? 132 : 116;
    if (rvaAndSizes_) Put(block, countAt, *rvaAndSizes_, 4);
    for (const auto& [entry, value] : directories_) Put(block, countAt + 4 + 8 * entry, value, 8);
    Put(block, 6, numberOfSections_.value_or(static_cast<std::uint16_t>(sections_.size())), 2);
    if (lfanew_ >= 0) {
        const auto at = static_cast<std::size_t>(lfanew_);
        // The DOS header's own fields win where the block overlaps them.
        for (std::size_t i = 0; i < block.size(); ++i)
            if (at + i >= 64) put(at + i, block[i], 1);
        const std::size_t table =
            at + 24 + (std::size_t{block[20]} | (std::size_t{block[21]} << 8));
        for (std::size_t s = 0; s < sections_.size(); ++s) {
            const TSection& section = sections_[s];
            const std::size_t h = table + 40 * s;
            for (std::size_t i = 0; i < 8; ++i)
                put(h + i, i < section.name.size() ? static_cast<std::uint8_t>(section.name[i]) : 0,
                    1);
            put(h + 8, section.virtualSize, 4);
            put(h + 12, section.virtualAddress, 4);
            put(h + 16, section.sizeOfRawData, 4);
            put(h + 20, section.pointerToRawData, 4);
            put(h + 24, 0, 12);
            put(h + 36, section.characteristics, 4);
        }
    }
    for (const TPatch& patch : patches_)
        for (std::size_t i = 0; i < patch.bytes.size(); ++i)
            put(patch.offset + i, patch.bytes[i], 1);
    if (fileSize_) file.resize(*fileSize_);

    std::vector<std::byte> bytes(file.size());
    std::transform(file.begin(), file.end(), bytes.begin(),
                   [](std::uint8_t b) { return std::byte{b}; });
    return bytes;
}

std::vector<std::byte> TPeBuilder::DosProgram(std::size_t size) {
    std::vector<std::byte> bytes(std::max<std::size_t>(size, 64), std::byte{0});
    bytes[0] = std::byte{'M'};
    bytes[1] = std::byte{'Z'};
    bytes[60] = std::byte{0x40};  // e_lfanew points just past the DOS header, at no "PE"
    for (std::size_t i = 64; i < bytes.size(); ++i) bytes[i] = std::byte{0xCD};
    bytes.resize(size);
    return bytes;
}

}  // namespace tarsik::test
