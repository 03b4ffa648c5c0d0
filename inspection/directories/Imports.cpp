#include "inspection/directories/Imports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <span>
#include <string_view>

#include "inspection/directories/OrdinalNames.h"
#include "inspection/io/ByteReader.h"
#include "inspection/io/CachedSource.h"

namespace tarsik {

namespace {

constexpr std::uint32_t DelayDescriptorSize = 32;  // the delay-load descriptor
constexpr std::size_t ModuleNameLength = 256;
// Most lists are short, and many are empty: a small first read, larger ones after it.
constexpr std::size_t FirstThunksRead = 16;
constexpr std::size_t ThunksPerRead = 256;
// The hint, the longest name and its zero: one span of the page cache holds them.
constexpr std::size_t HintAndName = 2 + MaxImportNameLength + 1;
static_assert(HintAndName <= TCachedSource::MaxSpan, "a span holds any name whole");
constexpr std::uint32_t DelayAttributesRva = 1;  // clear: the old layout, with addresses as VAs

// One list of thunks and how to read it.
struct TThunkList {
    std::uint32_t Rva = 0;
    bool Wide = false;         // 64-bit thunks (PE32+)
    std::uint64_t VaBase = 0;  // subtracted from name addresses: ImageBase for VA-based lists
};

// How a list of thunks ended: at its zero, where the file stops holding it, or at the cap.
enum class TListEnd { Terminated, Unterminated, TooMany };

class TImportReader {
public:
    TImportReader(const TImageContext& image, TParseNotes& notes) : image_(image), notes_(notes) {}

    void ReadDirectory(TImports& imports);
    void ReadDelayDirectory(TImports& imports);

private:
    bool Room(TImports& imports) {
        if (imports.Modules.size() < MaxImportModules) return true;
        notes_.NoteCutShort();
        notes_.NoteMalformed("more than " + std::to_string(MaxImportModules) +
                             " imported modules; the rest are left out");
        return false;
    }
    std::string ModuleName(std::uint32_t rva, TParseNotes& notes);
    void ReadThunks(const TThunkList& list, TImportedModule& module, TParseNotes& notes);
    // Hands up to limit thunks of the list to visit, in order, and says how the list ended.
    template <typename Visit>
    TListEnd WalkThunks(const TThunkList& list, std::size_t limit, Visit visit) const;
    // The function that names rva, added to module's; none when its name cannot be read.
    void AddByName(std::uint32_t rva, TImportedModule& module, TParseNotes& notes);
    // Where rva lies in the file, as the map says.
    TMappedRva MapName(std::uint32_t rva);

    const TImageContext& image_;
    TParseNotes& notes_;
    std::size_t functionsLeft_ = MaxImportedFunctions;
    // The run the last name was found in: a module's names lie together, so where the map's runs
    // are linear the next one's place follows from it without a look-up.
    const bool linear_ = image_.Map().RunsAreLinear();
    std::uint32_t runRva_ = 0;
    TMappedRva run_;
};

TMappedRva TImportReader::MapName(std::uint32_t rva) {
    if (linear_ && run_.Place != TRvaPlace::NoSection && rva >= runRva_ &&
        rva - runRva_ < run_.Contiguous) {
        TMappedRva mapped = run_;
        mapped.FileOffset += rva - runRva_;
        mapped.Contiguous -= rva - runRva_;
        return mapped;
    }
    const TMappedRva mapped = image_.Map().Map(rva);
    if (mapped.Place == TRvaPlace::Headers || mapped.Place == TRvaPlace::Section) {
        runRva_ = rva;
        run_ = mapped;
    }
    return mapped;
}

std::string TImportReader::ModuleName(std::uint32_t rva, TParseNotes& notes) {
    std::optional<TBoundedString> name = image_.AsciiZAt(rva, ModuleNameLength);
    if (!name) {
        notes.NoteMalformed("a module name lies outside the file");
        return {};
    }
    if (name->End == TStringEnd::FileEnded) {
        notes.NoteCutShort();
        notes.NoteMalformedWith([&] {
            return "the module name \"" + name->Text + "\" is cut short by the end of the file";
        });
    } else if (name->End != TStringEnd::Terminated) {
        notes.NoteMalformedWith(
            [&] { return "the module name \"" + name->Text + "\" has no terminating zero"; });
    }
    return std::move(name->Text);
}

void TImportReader::AddByName(std::uint32_t rva, TImportedModule& module, TParseNotes& notes) {
    // The hint, the name and its zero, as far as they lie in one run; a module's names lie
    // together, so the page cache serves most from a page already read.
    const TMappedRva mapped = MapName(rva);
    std::span<const std::byte> bytes;
    if (mapped.Place == TRvaPlace::Headers || mapped.Place == TRvaPlace::Section)
        bytes = image_.Span(mapped.FileOffset, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                   HintAndName, mapped.Contiguous)));
    if (bytes.size() < 2) {
        notes.NoteMalformedWith(
            [&] { return "the name of a function of " + module.Name + " lies outside the file"; });
        return;
    }
    const std::span<const std::byte> name = bytes.subspan(2);
    const auto end = std::find(name.begin(), name.end(), std::byte{0});
    std::size_t length = static_cast<std::size_t>(end - name.begin());
    // A name that reaches its section's end is ended by the zeros the loader puts there.
    if (end == name.end() && bytes.size() == HintAndName) {
        length = MaxImportNameLength;
        notes.NoteMalformedWith([&] {
            return "a function name of " + module.Name + " is longer than " +
                   std::to_string(MaxImportNameLength) + " bytes; it is cut";
        });
    } else if (end == name.end() && mapped.CutByFileEnd) {
        notes.NoteCutShort();
        notes.NoteMalformedWith([&] {
            return "a function name of " + module.Name + " is cut short by the end of the file";
        });
    }
    module.AddByName(TextOf(name.first(length)), ByteReader(bytes).U16(0));
}

template <typename Visit>
TListEnd TImportReader::WalkThunks(const TThunkList& list, std::size_t limit, Visit visit) const {
    const std::size_t width = list.Wide ? 8 : 4;
    std::array<std::byte, ThunksPerRead * 8> chunk;
    std::size_t seen = 0;
    for (std::uint32_t at = list.Rva;;) {
        const std::size_t wanted = at == list.Rva ? FirstThunksRead : ThunksPerRead;
        const std::optional<TFileRun> run = image_.RunAt(at, wanted * width);
        if (!run || run->Size < width ||
            !image_.Reader().Read(run->Offset, std::span(chunk).first(run->Size)))
            return TListEnd::Unterminated;
        const ByteReader reader{std::span(chunk).first(run->Size)};
        const std::size_t whole = run->Size / width * width;
        for (std::size_t i = 0; i < whole; i += width) {
            const std::uint64_t thunk = list.Wide ? reader.U64(i) : reader.U32(i);
            if (thunk == 0) return TListEnd::Terminated;
            if (seen == limit) return TListEnd::TooMany;
            ++seen;
            visit(thunk);
        }
        at += static_cast<std::uint32_t>(whole);  // wraps as RVAs do; the cap ends the walk
    }
}

void TImportReader::ReadThunks(const TThunkList& list, TImportedModule& module,
                               TParseNotes& notes) {
    // Walked twice, first to count the functions, so that their list is made in one allocation
    // and nothing else the size of the list is held meanwhile.
    std::size_t count = 0;
    const TListEnd end = WalkThunks(list, functionsLeft_, [&](std::uint64_t) { ++count; });
    functionsLeft_ -= count;
    module.Functions.reserve(count);
    const std::uint64_t ordinalFlag = list.Wide ? std::uint64_t{1} << 63 : std::uint64_t{1} << 31;
    if (count != 0)
        WalkThunks(list, count, [&](std::uint64_t thunk) {
            if ((thunk & ordinalFlag) != 0)
                module.AddByOrdinal(static_cast<std::uint16_t>(thunk & 0xFFFF));
            else
                AddByName(static_cast<std::uint32_t>((thunk - list.VaBase) & 0x7FFFFFFF), module,
                          notes);
        });
    if (end == TListEnd::Unterminated) {
        notes.NoteCutShort();
        notes.NoteMalformedWith(
            [&] { return "the function list of " + module.Name + " has no terminating zero"; });
    } else if (end == TListEnd::TooMany) {
        notes.NoteCutShort();
        notes.NoteMalformedWith([] {
            return "more than " + std::to_string(MaxImportedFunctions) +
                   " imported functions; the rest are left out";
        });
    }
}

void TImportReader::ReadDirectory(TImports& imports) {
    const std::optional<TDirectoryEntry> directory = image_.Directory(TDirectory::Import);
    if (!directory) return;
    const bool wide = image_.Headers().Layout() == THeaderLayout::Pe32Plus;
    // Counted first, so that the modules are made in one allocation.
    std::size_t count = 0;
    for (std::array<std::byte, ImportDescriptorSize> descriptor; count <= MaxImportModules;
         ++count) {
        const auto rva =
            directory->VirtualAddress + static_cast<std::uint32_t>(count) * ImportDescriptorSize;
        if (!image_.ReadWhole(rva, descriptor)) break;
        const ByteReader reader(descriptor);
        if (reader.U32(ImportNameOffset) == 0 || reader.U32(ImportAddressTableOffset) == 0) break;
    }
    imports.Modules.reserve(imports.Modules.size() + std::min(count, MaxImportModules));
    for (std::uint32_t index = 0;; ++index) {
        const std::uint32_t rva = directory->VirtualAddress + index * ImportDescriptorSize;
        std::array<std::byte, ImportDescriptorSize> descriptor;
        if (!image_.ReadWhole(rva, descriptor)) {
            notes_.NoteCutShort();
            notes_.NoteMalformed("the import directory has no terminating descriptor");
            return;
        }
        const ByteReader reader(descriptor);
        const std::uint32_t lookup = reader.U32(ImportLookupTableOffset);
        const std::uint32_t nameRva = reader.U32(ImportNameOffset);
        const std::uint32_t addresses = reader.U32(ImportAddressTableOffset);
        // The loader stops at the first descriptor without a name or an address table.
        if (nameRva == 0 || addresses == 0) return;
        if (!Room(imports)) return;
        TImportedModule module;
        module.Name = ModuleName(nameRva, notes_);
        ReadThunks({lookup != 0 ? lookup : addresses, wide, 0}, module, notes_);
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
        std::array<std::byte, DelayDescriptorSize> descriptor;
        if (!image_.ReadWhole(rva, descriptor)) {
            notes_.NoteCutShort();
            notes_.NoteMalformed("the delay-load import directory has no terminating descriptor");
            return;
        }
        const ByteReader reader(descriptor);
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
        module.Name = ModuleName(field(4), notes_);
        const std::uint32_t names = reader.U32(16) != 0 ? field(16) : field(12);
        ReadThunks({names, wide, base}, module, notes_);
        imports.Modules.push_back(std::move(module));
    }
}

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerChar);
    return lower;
}

// Each function of the import hash as its library (lower-case, without a dll, ocx or sys
// extension) and a dot, and its name as the file spells it or the name its ordinal stands for.
template <typename Visit>
void ForEachHashedFunction(const TImports& imports, Visit visit) {
    for (const TImportedModule& module : imports.Modules) {
        if (module.Delayed) continue;
        const std::string lowerName = Lower(module.Name);
        std::string_view library = lowerName;
        if (const auto dot = library.rfind('.'); dot != std::string_view::npos) {
            const std::string_view extension = library.substr(dot + 1);
            if (extension == "dll" || extension == "ocx" || extension == "sys")
                library = library.substr(0, dot);
        }
        const std::string prefix = std::string(library) + '.';
        for (const TImportedFunction& function : module.Functions) {
            if (const std::optional<std::string_view> name = module.NameOf(function)) {
                visit(prefix, *name);
            } else if (const std::string_view known = OrdinalName(lowerName, function.Ordinal);
                       !known.empty()) {
                visit(prefix, known);
            } else {
                std::array<char, 8> ordinal{'o', 'r', 'd'};
                const auto end = std::to_chars(ordinal.data() + 3, ordinal.data() + ordinal.size(),
                                               function.Ordinal)
                                     .ptr;
                visit(prefix, std::string_view(ordinal.data(), end));
            }
        }
    }
}

}  // namespace

void TImportedModule::AddByName(std::string_view name, std::uint16_t hint) {
    name = name.substr(0, UINT16_MAX);  // the reader's own cap is far below
    Functions.push_back({static_cast<std::uint32_t>(Names.size()),
                         static_cast<std::uint16_t>(name.size()), true, hint, 0});
    if (!name.empty()) Names += name;
}

TRead<TImports> ReadImports(const TImageContext& image) {
    if (!image.Directory(TDirectory::Import) && !image.Directory(TDirectory::DelayImport))
        return std::nullopt;
    TRead<TImports> read{TImports{}};
    TImportReader reader(image, read.Notes);
    reader.ReadDirectory(*read);
    reader.ReadDelayDirectory(*read);
    return read;
}

bool WriteImportHashText(const TImports& imports,
                         const std::function<void(std::string_view)>& consume) {
    std::array<char, 8192> buffer;
    std::size_t used = 0;
    bool any = false;
    const auto flush = [&] {
        consume(std::string_view(buffer.data(), used));
        used = 0;
    };
    // A piece longer than the buffer goes a buffer at a time; most fit whole.
    const auto put = [&](std::string_view part, bool lower) {
        while (!part.empty()) {
            if (used == buffer.size()) flush();
            const std::size_t count = std::min(part.size(), buffer.size() - used);
            char* const out = buffer.data() + used;
            if (lower)
                std::transform(part.data(), part.data() + count, out, LowerChar);
            else
                std::memcpy(out, part.data(), count);
            used += count;
            part.remove_prefix(count);
        }
    };
    ForEachHashedFunction(imports, [&](std::string_view prefix, std::string_view name) {
        if (used + prefix.size() + name.size() + 1 <= buffer.size()) {
            // Byte by byte: the pieces are a few bytes long, shorter than a call to copy them.
            if (any) buffer[used++] = ',';
            for (const char c : prefix) buffer[used++] = c;
            for (const char c : name) buffer[used++] = LowerChar(c);
        } else {
            if (used != 0) flush();
            if (any) put(",", false);
            put(prefix, false);
            put(name, true);
        }
        any = true;
    });
    if (used != 0) flush();
    return any;
}

std::optional<std::string> ImportHashText(const TImports& imports) {
    std::string text;
    if (!WriteImportHashText(imports, [&](std::string_view piece) { text += piece; }))
        return std::nullopt;
    return text;
}

}  // namespace tarsik
