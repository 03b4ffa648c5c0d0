#include "inspection/directories/Resources.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "inspection/io/ByteReader.h"
#include "inspection/text/Utf8.h"

namespace tarsik {

namespace {

constexpr std::uint32_t DirectoryHeaderSize = 16;  // IMAGE_RESOURCE_DIRECTORY
constexpr std::uint32_t EntrySize = 8;             // IMAGE_RESOURCE_DIRECTORY_ENTRY
constexpr std::uint32_t DataEntrySize = 16;        // IMAGE_RESOURCE_DATA_ENTRY
constexpr std::uint32_t HighBit = 0x80000000;
constexpr int Levels = 3;  // type, name, language

class TTreeReader {
public:
    TTreeReader(const TImageContext& image, std::uint32_t base, TParseNotes& notes)
        : image_(image), base_(base), notes_(notes) {}

    // Depth 0 is the root; the path holds the ids of the levels above.
    void ReadDirectory(std::uint32_t offset, int depth, std::array<TResourceId, Levels>& path,
                       TResources& resources);

private:
    TResourceId Id(std::uint32_t field, TParseNotes& notes) const;
    void ReadLeaf(std::uint32_t offset, const std::array<TResourceId, Levels>& path,
                  TResources& resources) const;

    const TImageContext& image_;
    std::uint32_t base_;
    TParseNotes& notes_;
    std::unordered_set<std::uint32_t> visited_;
    std::size_t entriesLeft_ = MaxResourceDirectoryEntries;
    bool budgetNoted_ = false;
    bool full_ = false;
};

TResourceId TTreeReader::Id(std::uint32_t field, TParseNotes& notes) const {
    TResourceId id;
    if ((field & HighBit) == 0) {
        id.Id = field;
        return id;
    }
    const std::uint32_t rva = base_ + (field & ~HighBit);
    std::array<std::byte, 2> length;
    if (!image_.ReadWhole(rva, length)) {
        notes.NoteMalformedWith([] { return "a resource name lies outside the file"; });
        id.Name = "";
        return id;
    }
    std::size_t units = ByteReader(length).U16(0);
    if (units > MaxResourceNameLength) {
        notes.NoteMalformedWith([] {
            return "a resource name longer than " + std::to_string(MaxResourceNameLength) +
                   " characters is cut";
        });
        units = MaxResourceNameLength;
    }
    const auto text = image_.BytesAt(rva + 2, 2 * units);
    if (!text || text->size() < 2 * units)
        notes.NoteMalformedWith([] { return "a resource name is cut short"; });
    id.Name = text ? Utf16LeToUtf8(*text) : "";
    return id;
}

void TTreeReader::ReadLeaf(std::uint32_t offset, const std::array<TResourceId, Levels>& path,
                           TResources& resources) const {
    std::array<std::byte, DataEntrySize> entry;
    if (!image_.ReadWhole(base_ + offset, entry)) {
        notes_.NoteMalformedWith([] { return "a resource's data entry lies outside the file"; });
        return;
    }
    const ByteReader reader(entry);
    TResourceEntry leaf;
    leaf.Type = path[0];
    leaf.Name = path[1];
    leaf.Language = path[2];
    leaf.DataRva = reader.U32(0);
    leaf.Size = reader.U32(4);
    leaf.CodePage = reader.U32(8);
    leaf.FileOffset = image_.Map().MapRange(leaf.DataRva, leaf.Size);
    resources.Entries.push_back(std::move(leaf));
}

void TTreeReader::ReadDirectory(std::uint32_t offset, int depth,
                                std::array<TResourceId, Levels>& path, TResources& resources) {
    TParseNotes& notes = notes_;
    if (!visited_.insert(offset).second) {
        notes.NoteMalformedWith(
            [] { return "a resource directory is reached twice; it is read once"; });
        return;
    }
    if (visited_.size() > MaxResourceDirectories) {
        notes.NoteCutShort();
        notes.NoteMalformed("more than " + std::to_string(MaxResourceDirectories) +
                            " resource directories; the rest are left out");
        full_ = true;
        return;
    }
    std::array<std::byte, DirectoryHeaderSize> header;
    if (!image_.ReadWhole(base_ + offset, header)) {
        notes.NoteCutShort();
        notes.NoteMalformedWith([] { return "a resource directory lies outside the file"; });
        return;
    }
    const ByteReader headerReader(header);
    const std::size_t claimed =
        std::size_t{headerReader.U16(12)} + std::size_t{headerReader.U16(14)};
    // The entries a directory may read are taken from the tree's budget before its
    // subdirectories take theirs.
    const std::size_t count = std::min(claimed, entriesLeft_);
    if (count < claimed) {
        notes.NoteCutShort();
        if (!budgetNoted_)
            notes.NoteMalformed("more than " + std::to_string(MaxResourceDirectoryEntries) +
                                " resource directory entries; the rest are left out");
        budgetNoted_ = true;
    }
    entriesLeft_ -= count;
    const std::uint32_t entriesRva = base_ + offset + DirectoryHeaderSize;
    const auto entries = image_.BytesAt(entriesRva, count * EntrySize);
    if (!entries || entries->size() < count * EntrySize) {
        notes.NoteCutShort();
        notes.NoteMalformedWith(
            [] { return "a resource directory's entries run past the end of their section"; });
    }
    if (!entries) return;
    const ByteReader reader(*entries);
    for (std::size_t at = 0; at + EntrySize <= entries->size() && !full_; at += EntrySize) {
        if (resources.Entries.size() >= MaxResourceEntries) {
            notes.NoteCutShort();
            notes.NoteMalformed("more than " + std::to_string(MaxResourceEntries) +
                                " resources; the rest are left out");
            full_ = true;
            return;
        }
        path[static_cast<std::size_t>(depth)] = Id(reader.U32(at), notes);
        const std::uint32_t target = reader.U32(at + 4);
        const bool subdirectory = (target & HighBit) != 0;
        if (subdirectory && depth + 1 < Levels) {
            ReadDirectory(target & ~HighBit, depth + 1, path, resources);
        } else if (!subdirectory && depth + 1 == Levels) {
            ReadLeaf(target, path, resources);
        } else if (subdirectory) {
            notes.NoteMalformedWith(
                [] { return "the resource tree is deeper than three levels; it is cut there"; });
        } else {
            notes.NoteMalformedWith(
                [] { return "a resource's data lies above the language level; it is left out"; });
        }
    }
}

const TResourceEntry* FirstOfType(const TResources& resources, std::uint32_t type) {
    for (const TResourceEntry& entry : resources.Entries)
        if (!entry.Type.Name && entry.Type.Id == type) return &entry;
    return nullptr;
}

// Up to cap bytes of a leaf's data; notes when there is more, or when the file holds less.
std::optional<std::vector<std::byte>> LeafData(const TImageContext& image,
                                               const TResourceEntry& leaf, std::size_t cap,
                                               TParseNotes& notes) {
    const std::size_t wanted = std::min<std::size_t>(leaf.Size, cap);
    if (leaf.Size > cap) {
        notes.NoteCutShort();
        notes.NoteMalformed("the resource is larger than " + std::to_string(cap) +
                            " bytes; only the first are read");
    }
    std::optional<std::vector<std::byte>> data = image.BytesAt(leaf.DataRva, wanted);
    if (!data || data->size() < wanted) {
        notes.NoteCutShort();
        notes.NoteMalformed("the resource's data does not lie in the file whole");
    }
    return data;
}

// The version block's nodes: wLength, wValueLength, wType, a UTF-16 key, padding to 4, the
// value, padding, the children. A length that runs past its parent is clipped to it and noted.
struct TVersionNode {
    std::size_t End = 0;  // past the node (clipped)
    std::size_t ValueLength = 0;
    std::string Key;
    std::size_t Value = 0;  // where the value starts
};

std::size_t Align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// UTF-16 text from `from` to the first zero unit or `to`; `next` is set past the zero.
std::string Utf16Z(std::span<const std::byte> block, std::size_t from, std::size_t to,
                   std::size_t& next) {
    std::size_t at = from;
    while (at + 1 < to && (block[at] != std::byte{0} || block[at + 1] != std::byte{0})) at += 2;
    next = std::min(at + 2, to);
    return Utf16LeToUtf8(block.subspan(from, std::min(at, to) - from));
}

std::optional<TVersionNode> Node(std::span<const std::byte> block, std::size_t at,
                                 std::size_t parentEnd, TParseNotes& notes) {
    const ByteReader reader(block);
    if (at + 6 > parentEnd) return std::nullopt;
    const std::size_t length = reader.U16(at);
    if (length < 6) {
        notes.NoteMalformed("a version block with a length of " + std::to_string(length));
        return std::nullopt;
    }
    TVersionNode node;
    node.End = at + length;
    if (node.End > parentEnd) {
        notes.NoteMalformed("a version block's length runs past its parent");
        node.End = parentEnd;
    }
    node.ValueLength = reader.U16(at + 2);
    std::size_t afterKey = 0;
    node.Key = Utf16Z(block, at + 6, node.End, afterKey);
    node.Value = std::min(Align4(afterKey), node.End);
    return node;
}

}  // namespace

TRead<TResources> ReadResources(const TImageContext& image) {
    const std::optional<TDirectoryEntry> directory = image.Directory(TDirectory::Resource);
    if (!directory) return std::nullopt;
    TRead<TResources> read{TResources{}};
    TTreeReader reader(image, directory->VirtualAddress, read.Notes);
    std::array<TResourceId, Levels> path{};
    reader.ReadDirectory(0, 0, path, *read);
    return read;
}

std::string_view ResourceTypeName(std::uint32_t type) {
    static constexpr std::string_view Names[] = {
        "",          "RT_CURSOR",       "RT_BITMAP",       "RT_ICON", "RT_MENU",
        "RT_DIALOG", "RT_STRING",       "RT_FONTDIR",      "RT_FONT", "RT_ACCELERATOR",
        "RT_RCDATA", "RT_MESSAGETABLE", "RT_GROUP_CURSOR", "",        "RT_GROUP_ICON",
        "",          "RT_VERSION",      "RT_DLGINCLUDE",   "",        "RT_PLUGPLAY",
        "RT_VXD",    "RT_ANICURSOR",    "RT_ANIICON",      "RT_HTML", "RT_MANIFEST"};
    return type < std::size(Names) ? Names[type] : std::string_view();
}

std::string VersionText(const std::array<std::uint16_t, 4>& version) {
    return std::to_string(version[0]) + '.' + std::to_string(version[1]) + '.' +
           std::to_string(version[2]) + '.' + std::to_string(version[3]);
}

TRead<TVersionInfo> ParseVersionInfo(std::span<const std::byte> block) {
    constexpr std::uint32_t FixedSignature = 0xFEEF04BD;
    constexpr std::size_t FixedSize = 52;  // VS_FIXEDFILEINFO
    TVersionInfo info;
    TParseNotes notes;
    const ByteReader reader(block);
    const std::optional<TVersionNode> root = Node(block, 0, block.size(), notes);
    if (!root) {
        notes.NoteMalformed("the version information has no root block");
        return {std::move(info), std::move(notes)};
    }
    if (root->Key != "VS_VERSION_INFO") notes.NoteMalformed("the version root is not named so");
    if (root->ValueLength >= FixedSize && root->Value + FixedSize <= root->End &&
        reader.U32(root->Value) == FixedSignature) {
        auto version = [&](std::size_t at) {
            const std::uint32_t high = reader.U32(at);
            const std::uint32_t low = reader.U32(at + 4);
            return std::array<std::uint16_t, 4>{
                static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high),
                static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)};
        };
        info.FileVersion = version(root->Value + 8);
        info.ProductVersion = version(root->Value + 16);
    } else if (root->ValueLength != 0) {
        notes.NoteMalformed("the fixed file information is missing or malformed");
    }

    // Every node is at least 8 bytes once aligned, so each loop ends within the block.
    std::size_t at = Align4(root->Value + root->ValueLength);
    while (at < root->End) {
        const std::optional<TVersionNode> child = Node(block, at, root->End, notes);
        if (!child) break;
        if (child->Key == "StringFileInfo") {
            std::size_t tableAt = child->Value;
            while (tableAt < child->End) {
                const std::optional<TVersionNode> table = Node(block, tableAt, child->End, notes);
                if (!table) break;
                std::size_t stringAt = table->Value;
                while (stringAt < table->End) {
                    const std::optional<TVersionNode> string =
                        Node(block, stringAt, table->End, notes);
                    if (!string) break;
                    if (info.Strings.size() == MaxVersionStrings) {
                        notes.NoteCutShort();
                        notes.NoteMalformed("more than " + std::to_string(MaxVersionStrings) +
                                            " version strings; the rest are left out");
                        return {std::move(info), std::move(notes)};
                    }
                    // The value's length is often wrong: the text ends at its zero or the block.
                    std::size_t unused = 0;
                    const std::string value =
                        string->ValueLength == 0
                            ? std::string()
                            : Utf16Z(block, string->Value, string->End, unused);
                    info.Strings.push_back({table->Key, string->Key, value});
                    stringAt = Align4(string->End);
                }
                tableAt = Align4(table->End);
            }
        }
        at = Align4(child->End);
    }
    return {std::move(info), std::move(notes)};
}

TRead<TVersionInfo> ReadVersionInfo(const TImageContext& image, const TResources& resources) {
    const TResourceEntry* leaf = FirstOfType(resources, ResourceTypeVersion);
    if (!leaf) return std::nullopt;
    TParseNotes notes;
    const auto data = LeafData(image, *leaf, MaxVersionInfoSize, notes);
    TRead<TVersionInfo> info =
        ParseVersionInfo(data ? std::span<const std::byte>(*data) : std::span<const std::byte>());
    info.Notes.Merge(notes);
    return info;
}

TRead<TManifest> ReadManifest(const TImageContext& image, const TResources& resources) {
    const TResourceEntry* leaf = FirstOfType(resources, ResourceTypeManifest);
    if (!leaf) return std::nullopt;
    TManifest manifest;
    TParseNotes notes;
    const auto data = LeafData(image, *leaf, MaxManifestSize, notes);
    if (!data) return {std::move(manifest), std::move(notes)};
    std::span<const std::byte> bytes(*data);
    auto startsWith = [&](std::initializer_list<unsigned> prefix) {
        if (bytes.size() < prefix.size()) return false;
        std::size_t i = 0;
        for (const unsigned b : prefix)
            if (std::to_integer<unsigned>(bytes[i++]) != b) return false;
        return true;
    };
    if (startsWith({0xFF, 0xFE})) {
        manifest.Text = Utf16LeToUtf8(bytes.subspan(2));
    } else {
        if (startsWith({0xEF, 0xBB, 0xBF})) bytes = bytes.subspan(3);
        manifest.Text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return {std::move(manifest), std::move(notes)};
}

std::optional<std::vector<std::byte>> MainIconFile(const TImageContext& image,
                                                   const TResources& resources) {
    constexpr std::size_t GroupHeaderSize = 6;   // GRPICONDIR
    constexpr std::size_t GroupEntrySize = 14;   // GRPICONDIRENTRY
    constexpr std::size_t FileEntrySize = 16;    // ICONDIRENTRY
    constexpr std::size_t SharedFieldsSize = 8;  // width to bit count, the same in both
    const TResourceEntry* group = FirstOfType(resources, ResourceTypeGroupIcon);
    if (!group) return std::nullopt;
    TParseNotes ignored;
    const auto directory =
        LeafData(image, *group, GroupHeaderSize + GroupEntrySize * MaxIconImages, ignored);
    if (!directory || directory->size() < GroupHeaderSize) return std::nullopt;
    const ByteReader reader(*directory);
    const std::size_t count = std::min<std::size_t>(
        {reader.U16(4), MaxIconImages, (directory->size() - GroupHeaderSize) / GroupEntrySize});

    struct TImage {
        std::size_t Entry;  // offset of its GRPICONDIRENTRY
        std::vector<std::byte> Data;
    };
    std::vector<TImage> images;
    std::size_t total = GroupHeaderSize;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = GroupHeaderSize + GroupEntrySize * i;
        const std::uint16_t id = reader.U16(entry + 12);
        const auto icon = std::find_if(resources.Entries.begin(), resources.Entries.end(),
                                       [&](const TResourceEntry& e) {
                                           return !e.Type.Name && e.Type.Id == ResourceTypeIcon &&
                                                  !e.Name.Name && e.Name.Id == id;
                                       });
        if (icon == resources.Entries.end() || icon->Size == 0) continue;
        if (total + FileEntrySize + icon->Size > MaxIconFileSize) break;
        auto data = image.BytesAt(icon->DataRva, icon->Size);
        if (!data || data->size() < icon->Size) continue;
        total += FileEntrySize + data->size();
        images.push_back({entry, std::move(*data)});
    }
    if (images.empty()) return std::nullopt;

    std::vector<std::byte> file;
    file.reserve(total);
    auto put16 = [&](std::uint32_t v) {
        file.push_back(static_cast<std::byte>(v & 0xFF));
        file.push_back(static_cast<std::byte>((v >> 8) & 0xFF));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put16(0);
    put16(1);  // an icon, not a cursor
    put16(static_cast<std::uint32_t>(images.size()));
    auto offset = static_cast<std::uint32_t>(GroupHeaderSize + FileEntrySize * images.size());
    for (const TImage& img : images) {
        const auto shared = std::span(*directory).subspan(img.Entry, SharedFieldsSize);
        file.insert(file.end(), shared.begin(), shared.end());
        put32(static_cast<std::uint32_t>(img.Data.size()));
        put32(offset);
        offset += static_cast<std::uint32_t>(img.Data.size());
    }
    for (const TImage& img : images) file.insert(file.end(), img.Data.begin(), img.Data.end());
    return file;
}

}  // namespace tarsik
