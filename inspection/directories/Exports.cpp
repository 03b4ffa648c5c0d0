#include "inspection/directories/Exports.h"

#include <algorithm>
#include <array>
#include <utility>

#include "inspection/io/ByteReader.h"

namespace tarsik {

namespace {

constexpr std::uint32_t DirectorySize = 40;  // IMAGE_EXPORT_DIRECTORY
constexpr std::size_t ModuleNameLength = 256;
constexpr std::size_t EntriesPerRead = 256;

// Reads count little-endian values of width bytes from rva, a block at a time; stops early (and
// says so) where the table leaves the file.
template <typename TValue>
bool ReadTable(const TImageContext& image, std::uint32_t rva, std::size_t count,
               std::vector<TValue>& values) {
    constexpr std::size_t Width = sizeof(TValue);
    values.reserve(count);
    while (values.size() < count) {
        const std::size_t wanted = std::min(EntriesPerRead, count - values.size());
        const auto at = static_cast<std::uint32_t>(rva + values.size() * Width);
        const auto block = image.BytesAt(at, wanted * Width);
        if (!block || block->size() < Width) return false;
        const ByteReader reader(*block);
        for (std::size_t i = 0; i + Width <= block->size(); i += Width)
            values.push_back(static_cast<TValue>(Width == 2 ? reader.U16(i) : reader.U32(i)));
    }
    return true;
}

std::optional<std::string> Text(const TImageContext& image, std::uint32_t rva,
                                std::size_t maxLength, TParseNotes& notes, const char* what) {
    std::optional<TBoundedString> text = image.AsciiZAt(rva, maxLength);
    if (!text) {
        notes.NoteMalformedWith([&] { return std::string(what) + " lies outside the file"; });
        return std::nullopt;
    }
    if (text->End == TStringEnd::FileEnded) {
        notes.NoteCutShort();
        notes.NoteMalformedWith([&] {
            return std::string(what) + " \"" + text->Text +
                   "\" is cut short by the end of the file";
        });
    } else if (text->End != TStringEnd::Terminated) {
        notes.NoteMalformedWith(
            [&] { return std::string(what) + " \"" + text->Text + "\" has no terminating zero"; });
    }
    return std::move(text->Text);
}

// The names and forwarders of one table, read while their bytes stay within the budget.
class TTextBudget {
public:
    std::optional<std::string> Read(const TImageContext& image, std::uint32_t rva,
                                    TParseNotes& notes, const char* what) {
        if (left_ == 0) {
            if (!noted_) {
                notes.NoteCutShort();
                notes.NoteMalformed("the export names and forwarders run past " +
                                    std::to_string(MaxExportTextBytes) +
                                    " bytes; the rest are left out");
                noted_ = true;
            }
            return std::nullopt;
        }
        std::optional<std::string> text = Text(image, rva, MaxExportNameLength, notes, what);
        // The terminator counts too, so that empty names cannot be read without end.
        if (text) left_ -= std::min(left_, text->size() + 1);
        return text;
    }

private:
    std::size_t left_ = MaxExportTextBytes;
    bool noted_ = false;
};

}  // namespace

TRead<TExports> ReadExports(const TImageContext& image) {
    const std::optional<TDirectoryEntry> directory = image.Directory(TDirectory::Export);
    if (!directory) return std::nullopt;
    // A directory the file does not hold is still an export table, empty, with its note.
    TRead<TExports> read{TExports{}};
    TExports& exports = *read;
    TParseNotes& notes = read.Notes;
    std::array<std::byte, DirectorySize> header;
    if (!image.ReadWhole(directory->VirtualAddress, header)) {
        notes.NoteCutShort();
        notes.NoteMalformed("the export directory lies outside the file");
        return read;
    }
    const ByteReader reader(header);
    exports.ModuleName =
        Text(image, reader.U32(12), ModuleNameLength, notes, "the module's name").value_or("");
    exports.OrdinalBase = reader.U32(16);
    std::uint32_t functionCount = reader.U32(20);
    std::uint32_t nameCount = reader.U32(24);
    if (functionCount > MaxExportedFunctions || nameCount > MaxExportedFunctions) {
        notes.NoteCutShort();
        notes.NoteMalformed("more than " + std::to_string(MaxExportedFunctions) +
                            " exports; the rest are left out");
        functionCount = std::min<std::uint32_t>(functionCount, MaxExportedFunctions);
        nameCount = std::min<std::uint32_t>(nameCount, MaxExportedFunctions);
    }

    std::vector<std::uint32_t> addresses;
    std::vector<std::uint32_t> nameRvas;
    std::vector<std::uint16_t> nameIndexes;
    // All three are read as far as they go, whichever of them is cut short.
    const bool addressesWhole = ReadTable(image, reader.U32(28), functionCount, addresses);
    const bool namesWhole = ReadTable(image, reader.U32(32), nameCount, nameRvas);
    const bool indexesWhole = ReadTable(image, reader.U32(36), nameCount, nameIndexes);
    if (!addressesWhole || !namesWhole || !indexesWhole) {
        notes.NoteCutShort();
        notes.NoteMalformed("an export table runs past the end of its section");
    }

    // (function index, name slot), by function index and then in the name table's order.
    std::vector<std::pair<std::size_t, std::size_t>> names;
    const std::size_t named = std::min(nameRvas.size(), nameIndexes.size());
    names.reserve(named);
    for (std::size_t i = 0; i < named; ++i) {
        if (nameIndexes[i] < addresses.size())
            names.emplace_back(nameIndexes[i], i);
        else
            notes.NoteMalformed("an export name points past the address table");
    }
    std::sort(names.begin(), names.end());

    const std::uint64_t directoryEnd = std::uint64_t{directory->VirtualAddress} + directory->Size;
    TTextBudget budget;
    auto nextName = names.begin();
    for (std::size_t index = 0; index < addresses.size(); ++index) {
        const std::uint32_t rva = addresses[index];
        if (rva == 0) {  // an unused slot, whatever names point at it
            while (nextName != names.end() && nextName->first == index) ++nextName;
            continue;
        }
        TExportedFunction function;
        function.Ordinal = exports.OrdinalBase + static_cast<std::uint32_t>(index);  // wraps
        function.Rva = rva;
        if (rva >= directory->VirtualAddress && rva < directoryEnd)
            function.Forwarder = budget.Read(image, rva, notes, "a forwarder").value_or("");
        bool listed = false;
        for (; nextName != names.end() && nextName->first == index; ++nextName) {
            function.Name = budget.Read(image, nameRvas[nextName->second], notes, "an export name");
            if (function.Name) {
                exports.Functions.push_back(function);
                listed = true;
            }
        }
        if (!listed) {
            function.Name.reset();
            exports.Functions.push_back(std::move(function));
        }
    }
    return read;
}

}  // namespace tarsik
