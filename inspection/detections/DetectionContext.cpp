#include "inspection/detections/DetectionContext.h"

#include <algorithm>
#include <cstdio>

#include "inspection/detections/Detections.h"
#include "inspection/image/Entropy.h"

namespace tarsik::detections {

namespace {

constexpr std::array<std::string_view, MarkCount> MarkTexts{
    "GCC: (", "Mingw-w64 runtime failure", "GNAT Version: ", "/rustc-", "/rustc/", "fatal.nim",
    "nimGC",
    std::string_view("S\0q\0u\0i\0r\0r\0e\0l\0S\0e\0t\0u\0p\0.\0l\0o\0g\0", 34),
};

constexpr std::uint32_t ScnInitializedData = 0x00000040;
constexpr std::uint32_t ScnExecute = 0x20000000;
constexpr std::uint32_t ScnWrite = 0x80000000;
constexpr std::size_t FollowingLimit = 96;
constexpr std::size_t MaxImports = 256;
constexpr std::size_t MaxResourceEntries = 512;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string PrintablePrefix(std::span<const std::byte> bytes, std::size_t limit) {
    std::string text;
    for (const std::byte b : bytes) {
        const auto c = std::to_integer<unsigned char>(b);
        if (c < 0x20 || c > 0x7E || text.size() >= limit) break;
        text += static_cast<char>(c);
    }
    return text;
}

bool StartsWith(std::span<const std::byte> bytes, std::string_view text) {
    if (bytes.size() < text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (std::to_integer<char>(bytes[i]) != text[i]) return false;
    return true;
}

std::optional<std::size_t> FindText(std::span<const std::byte> bytes, std::string_view text,
                                    std::size_t from) {
    if (from > bytes.size()) return std::nullopt;
    const std::string_view haystack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t at = haystack.find(text, from);
    if (at == std::string_view::npos) return std::nullopt;
    return at;
}

TDetectionContext::TDetectionContext(const TFileSource& file, const TImageReport& report,
                                     std::span<const std::optional<double>> sectionEntropies)
    : file_(file),
      report_(report),
      entropies_(sectionEntropies),
      cached_(file),
      reader_(cached_),
      headers_(report.Headers),
      named_(SectionNames.size()) {
    std::size_t left = SectionNames.size();
    const std::size_t rows = std::min(report.Sections.size(), MaxNamedRows);
    for (std::size_t i = 0; i < rows && left > 0; ++i) {
        for (std::size_t n = 0; n < SectionNames.size(); ++n) {
            if (!named_[n] && report.Sections[i].Name == SectionNames[n]) {
                named_[n] = i;
                --left;
            }
        }
    }
}

const TAddressMap& TDetectionContext::Map() const {
    if (!map_) map_.emplace(headers_, report_.Sections, reader_.Size());
    return *map_;
}

const TDataDirectories& TDetectionContext::Directories() const {
    if (!directories_) directories_ = ReadDataDirectories(cached_);
    return *directories_;
}

std::optional<TByteRange> TDetectionContext::Overlay() const {
    if (!overlay_) overlay_ = FindOverlay(report_, reader_.Size());
    return *overlay_;
}

std::optional<std::size_t> TDetectionContext::SectionIndex(std::string_view name) const {
    for (std::size_t n = 0; n < SectionNames.size(); ++n)
        if (SectionNames[n] == name) return named_[n];
    return std::nullopt;
}

std::uint64_t TDetectionContext::SectionFileOffset(std::size_t row) const {
    const auto raw = SectionRawData(report_.Sections[row], reader_.Size());
    return raw ? raw->Offset : 0;
}

std::vector<std::byte> TDetectionContext::SectionBytes(std::size_t row, std::uint64_t skip,
                                                       std::size_t limit) const {
    const auto raw = SectionRawData(report_.Sections[row], reader_.Size());
    if (!raw || skip >= raw->Size) return {};
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(limit, raw->Size - skip));
    return reader_.Bytes(raw->Offset + skip, count).value_or(std::vector<std::byte>{});
}

std::string_view TDetectionContext::MarkSection() {
    ScanMarks();
    return markSection_ ? std::string_view(report_.Sections[*markSection_].Name) : "";
}

const std::vector<TMarkHit>& TDetectionContext::Hits(TMark mark) {
    ScanMarks();
    return hits_[static_cast<std::size_t>(mark)];
}

void TDetectionContext::ScanMarks() {
    if (marksScanned_) return;
    marksScanned_ = true;
    markSection_ = SectionIndex(".rdata");
    if (!markSection_) {
        // Without the usual name: the first read-only data section.
        for (std::size_t i = 0; i < report_.Sections.size() && !markSection_; ++i) {
            const std::uint32_t flags = report_.Sections[i].Characteristics;
            if ((flags & ScnInitializedData) && !(flags & (ScnExecute | ScnWrite)))
                markSection_ = i;
        }
    }
    if (!markSection_) return;
    const auto raw = SectionRawData(report_.Sections[*markSection_], reader_.Size());
    if (!raw) return;
    const std::uint64_t headEnd = std::min<std::uint64_t>(raw->Size, MarkWindow);
    const std::uint64_t tailStart =
        std::max(headEnd, raw->Size - std::min<std::uint64_t>(raw->Size, MarkWindow));
    for (const auto& [from, to] :
         {std::pair{std::uint64_t{0}, headEnd}, std::pair{tailStart, raw->Size}}) {
        if (to <= from) continue;
        const auto bytes = reader_.Bytes(raw->Offset + from, static_cast<std::size_t>(to - from));
        if (!bytes) continue;
        for (std::size_t m = 0; m < MarkCount; ++m) {
            std::vector<TMarkHit>& hits = hits_[m];
            std::size_t at = 0;
            while (hits.size() < MaxHitsPerMark) {
                const auto found = FindText(*bytes, MarkTexts[m], at);
                if (!found) break;
                const std::size_t after = *found + MarkTexts[m].size();
                hits.push_back({raw->Offset + from + *found,
                                PrintablePrefix(std::span(*bytes).subspan(after), FollowingLimit)});
                at = after;
            }
        }
    }
}

const std::vector<std::string>& TDetectionContext::ImportedLibraries() {
    if (imports_) return *imports_;
    imports_.emplace();
    if (!IsPe()) return *imports_;
    const auto& entry = Directories()[TDirectory::Import];
    if (!entry || entry->VirtualAddress == 0) return *imports_;
    for (std::size_t i = 0; i < MaxImports; ++i) {
        const std::uint64_t rva = entry->VirtualAddress + std::uint64_t{20} * i;
        if (rva > 0xFFFFFFFF) break;
        const auto at = Map().MapRange(static_cast<std::uint32_t>(rva), 20);
        if (!at) break;
        const auto descriptor = reader_.Bytes(*at, 20);
        if (!descriptor || std::all_of(descriptor->begin(), descriptor->end(),
                                       [](std::byte b) { return b == std::byte{0}; }))
            break;
        const auto nameRva = reader_.U32(*at + 12);
        const TMappedRva name = Map().Map(nameRva.value_or(0));
        if (name.Contiguous == 0) continue;
        std::string text = reader_.AsciiZ(name.FileOffset, 128).Text;
        std::transform(text.begin(), text.end(), text.begin(), Lower);
        imports_->push_back(std::move(text));
    }
    return *imports_;
}

bool TDetectionContext::Imports(std::string_view prefix) {
    const auto& names = ImportedLibraries();
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return name.starts_with(prefix); });
}

std::optional<TByteRange> TDetectionContext::Resource(std::uint32_t type,
                                                      TResourceName name) const {
    if (!IsPe()) return std::nullopt;
    const auto& entry = Directories()[TDirectory::Resource];
    if (!entry || entry->VirtualAddress == 0) return std::nullopt;
    const std::uint64_t base = entry->VirtualAddress;
    // The file offset of a place in the resource data, given relative to its start.
    auto offsetOf = [&](std::uint64_t relative,
                        std::uint32_t size) -> std::optional<std::uint64_t> {
        if (base + relative > 0xFFFFFFFF) return std::nullopt;
        return Map().MapRange(static_cast<std::uint32_t>(base + relative), size);
    };
    struct TEntry {
        std::uint32_t Name;
        std::uint32_t Target;
    };
    // The entry of a directory that matches, or its first when match is empty.
    auto find = [&](std::uint64_t relative, const auto& matches) -> std::optional<TEntry> {
        const auto header = offsetOf(relative, 16);
        if (!header) return std::nullopt;
        const std::uint32_t count = std::uint32_t{reader_.U16(*header + 12).value_or(0)} +
                                    reader_.U16(*header + 14).value_or(0);
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(count, MaxResourceEntries); ++i) {
            const auto at = offsetOf(relative + 16 + std::uint64_t{8} * i, 8);
            if (!at) return std::nullopt;
            const TEntry e{reader_.U32(*at).value_or(0), reader_.U32(*at + 4).value_or(0)};
            if (matches(e.Name)) return e;
        }
        return std::nullopt;
    };
    auto any = [](std::uint32_t) { return true; };
    auto isId = [](std::uint32_t wanted) {
        return [wanted](std::uint32_t field) { return field == wanted; };
    };
    auto isName = [&](std::uint32_t field) {
        if (!(field & 0x80000000)) return false;
        const auto at = offsetOf(field & 0x7FFFFFFF, 2);
        if (!at) return false;
        const std::uint16_t length = reader_.U16(*at).value_or(0);
        if (length != name.Text.size()) return false;
        const auto text = reader_.Bytes(*at + 2, std::size_t{length} * 2);
        if (!text) return false;
        for (std::size_t i = 0; i < length; ++i) {
            if ((*text)[2 * i + 1] != std::byte{0} ||
                Lower(std::to_integer<char>((*text)[2 * i])) != Lower(name.Text[i]))
                return false;
        }
        return true;
    };
    const auto typeEntry = find(0, isId(type));
    if (!typeEntry || !(typeEntry->Target & 0x80000000)) return std::nullopt;
    const std::uint64_t names = typeEntry->Target & 0x7FFFFFFF;
    std::optional<TEntry> nameEntry;
    if (name.Id)
        nameEntry = find(names, isId(*name.Id));
    else if (!name.Text.empty())
        nameEntry = find(names, isName);
    else
        nameEntry = find(names, any);
    if (!nameEntry || !(nameEntry->Target & 0x80000000)) return std::nullopt;
    const auto language = find(nameEntry->Target & 0x7FFFFFFF, any);
    if (!language || (language->Target & 0x80000000)) return std::nullopt;
    const auto data = offsetOf(language->Target, 8);
    if (!data) return std::nullopt;
    const std::uint32_t rva = reader_.U32(*data).value_or(0);
    const std::uint32_t size = reader_.U32(*data + 4).value_or(0);
    const TMappedRva mapped = Map().Map(rva);
    if (mapped.Contiguous == 0 || size == 0) return std::nullopt;
    return TByteRange{mapped.FileOffset, std::min<std::uint64_t>(size, mapped.Contiguous)};
}

const TDebugDirectory& TDetectionContext::Debug() const {
    if (!debug_) debug_ = ReadDebugDirectory(TImageContext(cached_, report_));
    return *debug_;
}

std::optional<double> TDetectionContext::EntrySectionEntropy(std::size_t row) const {
    if (row < entropies_.size()) return entropies_[row];
    const auto raw = SectionRawData(report_.Sections[row], reader_.Size());
    if (!raw) return std::nullopt;
    TByteCounts counts{};
    std::vector<std::byte> block(std::size_t{1} << 16);
    const std::uint64_t size = std::min(raw->Size, EntropySampleLimit);
    for (std::uint64_t done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        const std::span<std::byte> part(block.data(), n);
        if (!reader_.Read(raw->Offset + done, part)) break;
        for (const std::byte b : part) ++counts[std::to_integer<std::uint8_t>(b)];
        done += n;
    }
    return ShannonEntropy(counts);
}

}  // namespace tarsik::detections
