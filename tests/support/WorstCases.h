#pragma once
// Small PE files whose tables are shaped to cost the most a reader can be made to spend on them:
// tens of thousands of empty sections under headers that cover the file, names that point where
// no section lies, resource directories that read their counts from each other's entries,
// forwarders that run on without a terminator. Each is built here, byte by byte, so that the
// benchmark and the tests measure the same shapes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarsik::worstcase {

struct TShape {
    std::string Name;
    std::vector<std::uint8_t> Bytes;
};

namespace detail {

constexpr std::uint32_t PeOffset = 0x40;
constexpr std::uint32_t OptionalOffset = PeOffset + 24;
constexpr std::uint32_t DirectoriesOffset = OptionalOffset + 96;
constexpr std::uint32_t SectionsOffset = OptionalOffset + 0xE0;
constexpr std::uint32_t NoSectionRva = 0x7FFF0000;  // above every section and the headers

inline void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// A PE32 image of `size` bytes with `sections` rows in its table. With `headersCoverFile` the
// headers' size is the whole file, so every table below lies in the headers at RVA = offset,
// and the rows are empty; otherwise one section .rsrc maps RVA 0x1000 to offset `dataOffset`.
inline std::vector<std::uint8_t> Image(std::size_t size, std::uint32_t sections,
                                       bool headersCoverFile, std::uint32_t dataOffset = 0) {
    std::vector<std::uint8_t> b(size, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, PeOffset);
    Put32(b, PeOffset, 0x00004550);
    Put16(b, PeOffset + 4, 0x14C);
    Put16(b, PeOffset + 6, sections);
    Put16(b, PeOffset + 20, 0xE0);
    Put16(b, PeOffset + 22, 0x0102);
    Put16(b, OptionalOffset, 0x10B);
    Put32(b, OptionalOffset + 28, 0x400000);
    Put32(b, OptionalOffset + 32, 0x1000);
    Put32(b, OptionalOffset + 36, 0x200);
    Put16(b, OptionalOffset + 68, 3);
    Put32(b, OptionalOffset + 92, 16);
    const auto fileSize = static_cast<std::uint32_t>(size);
    if (headersCoverFile) {
        Put32(b, OptionalOffset + 56, (fileSize + 0xFFF) / 0x1000 * 0x1000);
        Put32(b, OptionalOffset + 60, fileSize);
        for (std::uint32_t s = 0; s < sections; ++s) {
            const std::size_t row = SectionsOffset + 40 * std::size_t{s};
            b[row] = '.';
            b[row + 1] = 'e';
        }
    } else {
        const std::uint32_t raw = fileSize - dataOffset;
        Put32(b, OptionalOffset + 56, 0x1000 + (raw + 0xFFF) / 0x1000 * 0x1000);
        Put32(b, OptionalOffset + 60, 0x200);
        const std::size_t row = SectionsOffset;
        b[row] = '.';
        b[row + 1] = 'r';
        b[row + 2] = 's';
        b[row + 3] = 'r';
        b[row + 4] = 'c';
        Put32(b, row + 8, raw);
        Put32(b, row + 12, 0x1000);
        Put32(b, row + 16, raw);
        Put32(b, row + 20, dataOffset);
        Put32(b, row + 36, 0x40000040);
    }
    return b;
}

inline void Directory(std::vector<std::uint8_t>& b, unsigned index, std::uint32_t rva,
                      std::uint32_t size) {
    Put32(b, DirectoriesOffset + 8 * index, rva);
    Put32(b, DirectoriesOffset + 8 * index + 4, size);
}

// The first offset past the section table, rounded up.
inline std::uint32_t AfterTable(std::uint32_t sections) {
    return (SectionsOffset + 40 * sections + 0xFFF) / 0x1000 * 0x1000;
}

}  // namespace detail

// 65,535 empty sections, and 65,536 imported names that point where no section lies.
inline TShape ImportNamesInNoSection() {
    using namespace detail;
    constexpr std::uint32_t Sections = 65535;
    constexpr std::uint32_t Names = 65536;
    const std::uint32_t descriptor = AfterTable(Sections);
    const std::uint32_t thunks = descriptor + 0x100;
    const std::uint32_t moduleName = thunks + 4 * (Names + 1);
    std::vector<std::uint8_t> b = Image(moduleName + 0x1000, Sections, true);
    Directory(b, 1, descriptor, 40);
    Put32(b, descriptor, thunks);           // OriginalFirstThunk
    Put32(b, descriptor + 12, moduleName);  // Name
    Put32(b, descriptor + 16, thunks);      // FirstThunk
    for (std::uint32_t i = 0; i < Names; ++i) Put32(b, thunks + 4 * i, NoSectionRva + 2 * i);
    const std::string module = "evil.dll";
    for (std::size_t i = 0; i < module.size(); ++i)
        b[moduleName + i] = static_cast<std::uint8_t>(module[i]);
    return {"import-names-in-no-section", std::move(b)};
}

// 65,535 empty sections, and 65,536 exported names that point where no section lies.
inline TShape ExportNamesInNoSection() {
    using namespace detail;
    constexpr std::uint32_t Sections = 65535;
    constexpr std::uint32_t Names = 65536;
    const std::uint32_t directory = AfterTable(Sections);
    const std::uint32_t addresses = directory + 0x100;
    const std::uint32_t names = addresses + 4 * Names;
    const std::uint32_t ordinals = names + 4 * Names;
    std::vector<std::uint8_t> b = Image(ordinals + 2 * Names + 0x100, Sections, true);
    Directory(b, 0, directory, 40);
    Put32(b, directory + 20, Names);  // NumberOfFunctions
    Put32(b, directory + 24, Names);  // NumberOfNames
    Put32(b, directory + 28, addresses);
    Put32(b, directory + 32, names);
    Put32(b, directory + 36, ordinals);
    for (std::uint32_t i = 0; i < Names; ++i) {
        Put32(b, addresses + 4 * i, 0x1000);
        Put32(b, names + 4 * i, NoSectionRva + 2 * i);
        Put16(b, ordinals + 2 * i, i);
    }
    return {"export-names-in-no-section", std::move(b)};
}

// 65,535 empty sections, and 16,400 resource leaves whose data lies where no section does.
inline TShape ResourceLeavesInNoSection() {
    using namespace detail;
    constexpr std::uint32_t Sections = 65535;
    constexpr std::uint32_t Leaves = 16400;
    // One type, one name, then a language directory of 16,400 entries each to a data entry.
    const std::uint32_t root = AfterTable(Sections);
    const std::uint32_t names = 16 + 8;
    const std::uint32_t languages = names + 16 + 8;
    const std::uint32_t data = languages + 16 + 8 * Leaves;
    std::vector<std::uint8_t> b = Image(root + data + 16 * Leaves + 0x100, Sections, true);
    Directory(b, 2, root, data + 16 * Leaves);
    Put16(b, root + 14, 1);
    Put32(b, root + 16, 10);
    Put32(b, root + 20, 0x80000000 | names);
    Put16(b, root + names + 14, 1);
    Put32(b, root + names + 16, 1);
    Put32(b, root + names + 20, 0x80000000 | languages);
    Put16(b, root + languages + 14, Leaves);
    for (std::uint32_t i = 0; i < Leaves; ++i) {
        Put32(b, root + languages + 16 + 8 * i, i);
        Put32(b, root + languages + 20 + 8 * i, data + 16 * i);
        Put32(b, root + data + 16 * i, NoSectionRva + 16 * i);
        Put32(b, root + data + 16 * i + 4, 16);
    }
    return {"resource-leaves-in-no-section", std::move(b)};
}

// A resource root of 65,535 + 65,535 entries whose subdirectories sit at 16 + 8t for 4,000
// values of t: each reads its counts from its neighbours' entries (32,768 and more) and walks
// them all again. With `named`, every entry is named, with a name of 256 units.
inline TShape OverlappingResourceDirectories(bool named) {
    using namespace detail;
    constexpr std::uint32_t Entries = 2 * 65535;
    constexpr std::uint32_t Targets = 4000;
    constexpr std::uint32_t DataOffset = 0x400;
    const std::uint32_t name = 16 + 8 * Entries;
    const std::uint32_t size = name + 2 + 512 + 0x100;
    std::vector<std::uint8_t> b = Image(DataOffset + size, 1, false, DataOffset);
    Directory(b, 2, 0x1000, size);
    const std::uint32_t root = DataOffset;
    Put16(b, root + 12, 65535);
    Put16(b, root + 14, 65535);
    for (std::uint32_t i = 0; i < Entries; ++i) {
        const std::uint32_t entry = root + 16 + 8 * i;
        Put32(b, entry, named ? 0x80000000 | name : i);
        Put32(b, entry + 4, 0x80000000 | (16 + 8 * (i % Targets)));
    }
    Put16(b, root + name, 256);
    for (std::uint32_t u = 0; u < 256; ++u) Put16(b, root + name + 2 + 2 * u, 'A' + u % 26);
    return {named ? "overlapping-resource-directories-named"
                  : "overlapping-resource-directories-numbered",
            std::move(b)};
}

// 65,536 exports, each a forwarder into 512 KB of bytes without a terminator.
inline TShape UnterminatedForwarders() {
    using namespace detail;
    constexpr std::uint32_t Functions = 65536;
    const std::uint32_t directory = 0x1000;
    const std::uint32_t addresses = directory + 40;
    const std::uint32_t text = addresses + 4 * Functions;
    const std::uint32_t textSize = 512 * 1024;
    std::vector<std::uint8_t> b = Image(std::size_t{text} + textSize + 512 * 1024 + 0x1000, 1, true);
    Directory(b, 0, directory, text + textSize - directory);
    Put32(b, directory + 20, Functions);
    Put32(b, directory + 28, addresses);
    for (std::uint32_t i = 0; i < Functions; ++i) Put32(b, addresses + 4 * i, text + 8 * i);
    for (std::uint32_t i = 0; i < textSize; ++i) b[text + i] = static_cast<std::uint8_t>('a' + i % 26);
    return {"unterminated-forwarders", std::move(b)};
}

inline std::vector<TShape> AllShapes() {
    std::vector<TShape> shapes;
    shapes.push_back(ImportNamesInNoSection());
    shapes.push_back(ExportNamesInNoSection());
    shapes.push_back(ResourceLeavesInNoSection());
    shapes.push_back(OverlappingResourceDirectories(false));
    shapes.push_back(OverlappingResourceDirectories(true));
    shapes.push_back(UnterminatedForwarders());
    return shapes;
}

}  // namespace tarsik::worstcase
