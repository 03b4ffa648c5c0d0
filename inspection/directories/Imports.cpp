#include "inspection/directories/Imports.h"

#include <algorithm>
#include <string_view>

#include "inspection/directories/OrdinalNames.h"
#include "inspection/io/ByteReader.h"

namespace tarsik {

namespace {

constexpr std::uint32_t DescriptorSize = 20;       // IMAGE_IMPORT_DESCRIPTOR
constexpr std::uint32_t DelayDescriptorSize = 32;  // the delay-load descriptor
constexpr std::size_t ModuleNameLength = 256;
constexpr std::size_t ThunksPerRead = 64;
constexpr std::uint32_t DelayAttributesRva = 1;  // clear: the old layout, with addresses as VAs

// One list of thunks and how to read it.
struct TThunkList {
    std::uint32_t Rva = 0;
    bool Wide = false;         // 64-bit thunks (PE32+)
    std::uint64_t VaBase = 0;  // subtracted from name addresses: ImageBase for VA-based lists
};

class TImportReader {
public:
    explicit TImportReader(const TImageContext& image) : image_(image) {}

    void ReadDirectory(TImports& imports);
    void ReadDelayDirectory(TImports& imports);

private:
    bool Room(TImports& imports) {
        if (imports.Modules.size() < MaxImportModules) return true;
        imports.Notes.NoteCutShort();
        imports.Notes.NoteMalformed("more than " + std::to_string(MaxImportModules) +
                                    " imported modules; the rest are left out");
        return false;
    }
    std::string ModuleName(std::uint32_t rva, TParseNotes& notes);
    void ReadThunks(const TThunkList& list, TImportedModule& module, TParseNotes& notes);
    std::optional<TImportedFunction> ByName(std::uint32_t rva, const TImportedModule& module,
                                            TParseNotes& notes);

    const TImageContext& image_;
    std::size_t functionsLeft_ = MaxImportedFunctions;
};

std::string TImportReader::ModuleName(std::uint32_t rva, TParseNotes& notes) {
    const std::optional<TBoundedString> name = image_.AsciiZAt(rva, ModuleNameLength);
    if (!name) {
        notes.NoteMalformed("a module name lies outside the file");
        return {};
    }
    if (name->End != TStringEnd::Terminated)
        notes.NoteMalformed("the module name \"" + name->Text + "\" has no terminating zero");
    return name->Text;
}

std::optional<TImportedFunction> TImportReader::ByName(std::uint32_t rva,
                                                       const TImportedModule& module,
                                                       TParseNotes& notes) {
    // The hint and the name in one read: two bytes, the name, and its zero.
    const auto bytes = image_.BytesAt(rva, 2 + MaxImportNameLength + 1);
    if (!bytes || bytes->size() < 2) {
        notes.NoteMalformed("the name of a function of " + module.Name + " lies outside the file");
        return std::nullopt;
    }
    const ByteReader reader(*bytes);
    TImportedFunction function;
    function.Hint = reader.U16(0);
    const auto nameStart = bytes->begin() + 2;
    const auto end = std::find(nameStart, bytes->end(), std::byte{0});
    std::string name;
    name.reserve(static_cast<std::size_t>(end - nameStart));
    for (auto at = nameStart; at != end; ++at) name += std::to_integer<char>(*at);
    // A name that reaches its section's end is ended by the zeros the loader puts there.
    if (end == bytes->end() && bytes->size() == 2 + MaxImportNameLength + 1) {
        name.resize(MaxImportNameLength);
        notes.NoteMalformed("a function name of " + module.Name + " is longer than " +
                            std::to_string(MaxImportNameLength) + " bytes; it is cut");
    }
    function.Name = std::move(name);
    return function;
}

void TImportReader::ReadThunks(const TThunkList& list, TImportedModule& module,
                               TParseNotes& notes) {
    const std::size_t width = list.Wide ? 8 : 4;
    const std::uint64_t ordinalFlag = list.Wide ? std::uint64_t{1} << 63 : std::uint64_t{1} << 31;
    std::uint32_t at = list.Rva;
    while (true) {
        const auto chunk = image_.BytesAt(at, ThunksPerRead * width);
        if (!chunk || chunk->size() < width) {
            notes.NoteCutShort();
            notes.NoteMalformed("the function list of " + module.Name + " has no terminating zero");
            return;
        }
        const ByteReader reader(*chunk);
        const std::size_t whole = chunk->size() / width * width;
        for (std::size_t i = 0; i < whole; i += width) {
            const std::uint64_t thunk = list.Wide ? reader.U64(i) : reader.U32(i);
            if (thunk == 0) return;
            if (functionsLeft_ == 0) {
                notes.NoteCutShort();
                notes.NoteMalformed("more than " + std::to_string(MaxImportedFunctions) +
                                    " imported functions; the rest are left out");
                return;
            }
            --functionsLeft_;
            if ((thunk & ordinalFlag) != 0) {
                module.Functions.push_back(
                    {std::nullopt, 0, static_cast<std::uint16_t>(thunk & 0xFFFF)});
                continue;
            }
            const auto nameRva = static_cast<std::uint32_t>((thunk - list.VaBase) & 0x7FFFFFFF);
            if (auto function = ByName(nameRva, module, notes))
                module.Functions.push_back(std::move(*function));
        }
        at += static_cast<std::uint32_t>(whole);  // wraps as RVAs do; the cap ends the walk
    }
}

void TImportReader::ReadDirectory(TImports& imports) {
    const std::optional<TDirectoryEntry> directory = image_.Directory(TDirectory::Import);
    if (!directory) return;
    const bool wide = image_.Headers().Layout() == THeaderLayout::Pe32Plus;
    for (std::uint32_t index = 0;; ++index) {
        const std::uint32_t rva = directory->VirtualAddress + index * DescriptorSize;
        const auto descriptor = image_.BytesAt(rva, DescriptorSize);
        if (!descriptor || descriptor->size() < DescriptorSize) {
            imports.Notes.NoteCutShort();
            imports.Notes.NoteMalformed("the import directory has no terminating descriptor");
            return;
        }
        const ByteReader reader(*descriptor);
        const std::uint32_t lookup = reader.U32(0);
        const std::uint32_t nameRva = reader.U32(12);
        const std::uint32_t addresses = reader.U32(16);
        // The loader stops at the first descriptor without a name or an address table.
        if (nameRva == 0 || addresses == 0) return;
        if (!Room(imports)) return;
        TImportedModule module;
        module.Name = ModuleName(nameRva, imports.Notes);
        ReadThunks({lookup != 0 ? lookup : addresses, wide, 0}, module, imports.Notes);
        imports.Modules.push_back(std::move(module));
    }
}

void TImportReader::ReadDelayDirectory(TImports& imports) {
    const std::optional<TDirectoryEntry> directory = image_.Directory(TDirectory::DelayImport);
    if (!directory) return;
    const THeaderFields& headers = image_.Headers();
    const bool wide = headers.Layout() == THeaderLayout::Pe32Plus;
    for (std::uint32_t index = 0;; ++index) {
        const std::uint32_t rva = directory->VirtualAddress + index * DelayDescriptorSize;
        const auto descriptor = image_.BytesAt(rva, DelayDescriptorSize);
        if (!descriptor || descriptor->size() < DelayDescriptorSize) {
            imports.Notes.NoteCutShort();
            imports.Notes.NoteMalformed(
                "the delay-load import directory has no terminating descriptor");
            return;
        }
        const ByteReader reader(*descriptor);
        const bool rvaBased = (reader.U32(0) & DelayAttributesRva) != 0;
        // The old layout holds virtual addresses: ImageBase comes off every one, wrapping.
        const std::uint64_t base = rvaBased ? 0 : headers.ImageBase();
        const auto field = [&](std::uint64_t offset) {
            return static_cast<std::uint32_t>(reader.U32(offset) - base);
        };
        if (reader.U32(4) == 0) return;
        if (!Room(imports)) return;
        TImportedModule module;
        module.Delayed = true;
        module.Name = ModuleName(field(4), imports.Notes);
        const std::uint32_t names = reader.U32(16) != 0 ? field(16) : field(12);
        ReadThunks({names, wide, base}, module, imports.Notes);
        imports.Modules.push_back(std::move(module));
    }
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

TImports ReadImports(const TImageContext& image) {
    TImports imports;
    TImportReader reader(image);
    reader.ReadDirectory(imports);
    reader.ReadDelayDirectory(imports);
    return imports;
}

std::optional<std::string> ImportHashText(const TImports& imports) {
    std::string text;
    bool any = false;
    for (const TImportedModule& module : imports.Modules) {
        if (module.Delayed) continue;
        const std::string lowerName = Lower(module.Name);
        std::string_view library = lowerName;
        if (const auto dot = library.rfind('.'); dot != std::string_view::npos) {
            const std::string_view extension = library.substr(dot + 1);
            if (extension == "dll" || extension == "ocx" || extension == "sys")
                library = library.substr(0, dot);
        }
        for (const TImportedFunction& function : module.Functions) {
            if (any) text += ',';
            any = true;
            text += library;
            text += '.';
            if (function.Name) {
                text += Lower(*function.Name);
            } else if (const std::string_view known = OrdinalName(lowerName, function.Ordinal);
                       !known.empty()) {
                text += Lower(known);
            } else {
                text += "ord" + std::to_string(function.Ordinal);
            }
        }
    }
    if (!any) return std::nullopt;
    return text;
}

}  // namespace tarsik
