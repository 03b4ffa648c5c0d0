#include "inspection/detections/DetectionContext.h"

#include <algorithm>
#include <cstdio>

#include "inspection/detections/Detections.h"
#include "inspection/image/Entropy.h"

namespace tarsik::detections {

namespace {

constexpr std::array<std::string_view, MarkCount> MarkTexts{
    "GCC: (",
    "Mingw-w64 runtime failure",
    "GNAT Version: ",
    "/rustc-",
    "/rustc/",
    "fatal.nim",
    "nimGC",
    std::string_view("S\0q\0u\0i\0r\0r\0e\0l\0S\0e\0t\0u\0p\0.\0l\0o\0g\0", 34),
    "dL7pKGdnNz796PbbjQWNKmHXBZaB9tsX",
    ".rustup",
    "COMPILER=clang-",
    "Error, corrupted constants object",
};

constexpr std::uint32_t ScnInitializedData = 0x00000040;
constexpr std::uint32_t ScnExecute = 0x20000000;
constexpr std::uint32_t ScnWrite = 0x80000000;
constexpr std::size_t FollowingLimit = 96;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> ProductVersion(TDetectionContext& context, std::string_view product) {
    const auto& info = context.VersionInfo();
    if (!info) return std::nullopt;
    auto value = [&](std::string_view key) -> const std::string* {
        for (const TVersionString& entry : info->Strings)
            if (entry.Key == key) return &entry.Value;
        return nullptr;
    };
    const std::string* name = value("ProductName");
    const std::string* shown = value("ProductVersion");
    if (!name || *name != product || !shown || shown->empty()) return std::nullopt;
    return *shown;
}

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
                                     std::span<const std::optional<double>> sectionEntropies,
                                     const TReaderResults& readers)
    : file_(file),
      report_(report),
      entropies_(sectionEntropies),
      image_(file, report),
      named_(SectionNames.size()),
      given_(readers) {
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

std::optional<TByteRange> TDetectionContext::Overlay() const {
    if (!overlay_) overlay_ = FindOverlay(report_, Reader().Size());
    return *overlay_;
}

std::optional<std::size_t> TDetectionContext::SectionIndex(std::string_view name) const {
    for (std::size_t n = 0; n < SectionNames.size(); ++n)
        if (SectionNames[n] == name) return named_[n];
    return std::nullopt;
}

std::uint64_t TDetectionContext::SectionFileOffset(std::size_t row) const {
    const auto raw = SectionRawData(report_.Sections[row], Reader().Size());
    return raw ? raw->Offset : 0;
}

std::vector<std::byte> TDetectionContext::SectionBytes(std::size_t row, std::uint64_t skip,
                                                       std::size_t limit) const {
    const auto raw = SectionRawData(report_.Sections[row], Reader().Size());
    if (!raw || skip >= raw->Size) return {};
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(limit, raw->Size - skip));
    return Reader().Bytes(raw->Offset + skip, count).value_or(std::vector<std::byte>{});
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
    const auto raw = SectionRawData(report_.Sections[*markSection_], Reader().Size());
    if (!raw) return;
    const std::uint64_t headEnd = std::min<std::uint64_t>(raw->Size, MarkWindow);
    const std::uint64_t tailStart =
        std::max(headEnd, raw->Size - std::min<std::uint64_t>(raw->Size, MarkWindow));
    for (const auto& [from, to] :
         {std::pair{std::uint64_t{0}, headEnd}, std::pair{tailStart, raw->Size}}) {
        if (to <= from) continue;
        const auto bytes = Reader().Bytes(raw->Offset + from, static_cast<std::size_t>(to - from));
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

const TImports& TDetectionContext::ImportTable() const {
    if (given_.Imports) return *given_.Imports;
    if (!importTable_) importTable_ = IsPe() ? ReadImports(Image()).ValueOrEmpty() : TImports{};
    return *importTable_;
}

const TResources& TDetectionContext::Resources() const {
    if (given_.Resources) return *given_.Resources;
    if (!resources_) resources_ = IsPe() ? ReadResources(Image()).ValueOrEmpty() : TResources{};
    return *resources_;
}

const TRead<TManifest>& TDetectionContext::Manifest() const {
    if (given_.Manifest) return *given_.Manifest;
    if (!manifest_) manifest_ = IsPe() ? ReadManifest(Image(), Resources()) : TRead<TManifest>{};
    return *manifest_;
}

const TRead<TVersionInfo>& TDetectionContext::VersionInfo() const {
    if (given_.VersionInfo) return *given_.VersionInfo;
    if (!versionInfo_)
        versionInfo_ = IsPe() ? ReadVersionInfo(Image(), Resources()) : TRead<TVersionInfo>{};
    return *versionInfo_;
}

const TRead<TClrHeader>& TDetectionContext::Clr() const {
    if (given_.Clr) return *given_.Clr;
    if (!clr_) clr_ = IsPe() ? ReadClrHeader(Image()) : TRead<TClrHeader>{};
    return *clr_;
}

const std::optional<TRichHeader>& TDetectionContext::Rich() const {
    if (given_.Rich) return *given_.Rich;
    if (!rich_) rich_ = ReadRichHeader(image_.File(), image_.ELfanew());
    return *rich_;
}

const TDebugDirectory& TDetectionContext::Debug() const {
    if (given_.Debug) return *given_.Debug;
    if (!debug_) debug_ = IsPe() ? ReadDebugDirectory(Image()).ValueOrEmpty() : TDebugDirectory{};
    return *debug_;
}

const std::vector<std::string>& TDetectionContext::ImportedLibraries() {
    if (imports_) return *imports_;
    imports_.emplace();
    for (const TImportedModule& module : ImportTable().Modules) {
        if (module.Delayed) continue;
        std::string text = module.Name;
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
    auto sameText = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (Lower(a[i]) != Lower(b[i])) return false;
        return true;
    };
    for (const TResourceEntry& entry : Resources().Entries) {
        if (entry.Type.Name || entry.Type.Id != type) continue;
        if (name.Id && (entry.Name.Name || entry.Name.Id != *name.Id)) continue;
        if (!name.Id && !name.Text.empty() &&
            (!entry.Name.Name || !sameText(*entry.Name.Name, name.Text)))
            continue;
        // The first leaf that matches is its name's first language.
        if (!entry.FileOffset || entry.Size == 0 || *entry.FileOffset >= Reader().Size())
            return std::nullopt;
        return TByteRange{*entry.FileOffset,
                          std::min<std::uint64_t>(entry.Size, Reader().Size() - *entry.FileOffset)};
    }
    return std::nullopt;
}

std::optional<double> TDetectionContext::EntrySectionEntropy(std::size_t row) const {
    if (row < entropies_.size()) return entropies_[row];
    const auto raw = SectionRawData(report_.Sections[row], Reader().Size());
    if (!raw) return std::nullopt;
    TByteCounts counts{};
    std::vector<std::byte> block(std::size_t{1} << 16);
    const std::uint64_t size = std::min(raw->Size, EntropySampleLimit);
    for (std::uint64_t done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        const std::span<std::byte> part(block.data(), n);
        if (!Reader().Read(raw->Offset + done, part)) break;
        for (const std::byte b : part) ++counts[std::to_integer<std::uint8_t>(b)];
        done += n;
    }
    return ShannonEntropy(counts);
}

}  // namespace tarsik::detections
