#include "inspection/extract/Extraction.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "inspection/image/RawData.h"

namespace tarsik {

namespace {

std::string IdText(const TResourceId& id, bool isType) {
    if (id.Name) return SafeNamePart(*id.Name, 32);
    if (isType) {
        const std::string_view name = ResourceTypeName(id.Id);
        if (!name.empty()) return std::string(name);
    }
    return std::to_string(id.Id);
}

std::string_view ExtensionOf(const TResourceEntry& entry) {
    if (entry.Type.Name) return ".bin";
    switch (entry.Type.Id) {
        case ResourceTypeManifest:
            return ".xml";
        case 23:  // RT_HTML
            return ".html";
        default:
            return ".bin";
    }
}

class TPlanner {
public:
    TPlanner(const TImageContext& image, TExtractionPlan& plan)
        : size_(image.Reader().Size()),
          plan_(plan),
          budget_(std::max<std::uint64_t>(size_, 1) * MaxExtractedPerFileByte) {}

    // A run of the file, clipped to it; a run that starts past the end is left out.
    void Run(TPieceKind kind, const std::string& name, std::uint64_t offset, std::uint64_t size,
             std::optional<std::size_t> index = {}) {
        if (offset >= size_ || size == 0) return;
        size = std::min(size, size_ - offset);
        Add({kind, Unique(name), offset, size, std::nullopt, index});
    }
    void Made(TPieceKind kind, const std::string& name, std::vector<std::byte> bytes) {
        const auto size = static_cast<std::uint64_t>(bytes.size());
        Add({kind, Unique(name), 0, size, std::move(bytes), std::nullopt});
    }

private:
    void Add(TFilePiece piece) {
        if (piece.Size > budget_) {
            plan_.Notes.NoteMalformedWith([&] {
                return piece.Name + " is left out: the pieces would hold more than " +
                       std::to_string(MaxExtractedPerFileByte) + " times the file's size";
            });
            return;
        }
        budget_ -= piece.Size;
        plan_.Pieces.push_back(std::move(piece));
    }
    // Names compared without case, as Windows compares them.
    std::string Unique(const std::string& name) {
        const std::size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
        const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
        std::string candidate = name;
        for (std::size_t n = 2; !taken_.insert(Lower(candidate)).second; ++n)
            candidate = stem + "_" + std::to_string(n) + extension;
        return candidate;
    }
    static std::string Lower(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }

    std::uint64_t size_;
    TExtractionPlan& plan_;
    std::uint64_t budget_;
    std::set<std::string> taken_;
};

}  // namespace

std::string SafeNamePart(std::string_view text, std::size_t maxLength) {
    std::string name;
    for (const char c : text.substr(0, maxLength)) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                           (c == '.' && !name.empty() && name.back() != '_');
        name += plain ? c : '_';
    }
    // No name of dots alone, nor one a shell would take for an option.
    if (!name.empty() && (name.front() == '.' || name.front() == '-')) name.front() = '_';
    return name.empty() ? "_" : name;
}

std::string_view PieceKindText(TPieceKind kind) {
    switch (kind) {
        case TPieceKind::Resource:
            return "resource leaf";
        case TPieceKind::Icon:
            return "icon";
        case TPieceKind::Manifest:
            return "manifest";
        case TPieceKind::VersionInfo:
            return "version information";
        case TPieceKind::Section:
            return "section";
        case TPieceKind::Overlay:
            return "overlay";
        case TPieceKind::CertificateTable:
            return "certificate table";
    }
    return "";
}

TExtractionPlan PlanExtraction(const TImageContext& image, const TImageReport& report,
                               const TResources& resources) {
    TExtractionPlan plan;
    TPlanner planner(image, plan);
    const std::uint64_t fileSize = image.Reader().Size();
    for (std::size_t i = 0; i < report.Sections.size(); ++i) {
        const auto raw = SectionRawData(report.Sections[i], fileSize);
        if (!raw) continue;
        // Two digits keep the table's order when the names are sorted.
        char number[24];
        std::snprintf(number, sizeof number, "%02zu", i + 1);
        planner.Run(TPieceKind::Section,
                    std::string("section_") + number + "_" +
                        SafeNamePart(report.Sections[i].Name, 8) + ".bin",
                    raw->Offset, raw->Size, i);
    }
    if (const auto overlay = FindOverlay(report, fileSize))
        planner.Run(TPieceKind::Overlay, "overlay.bin", overlay->Offset, overlay->Size);
    if (image.IsPe()) {
        if (const auto table = image.Directory(TDirectory::Certificate))
            planner.Run(TPieceKind::CertificateTable, "certificate_table.bin",
                        table->VirtualAddress, table->Size);
    }
    const TResourceEntry* manifest = nullptr;
    const TResourceEntry* version = nullptr;
    for (std::size_t i = 0; i < resources.Entries.size(); ++i) {
        const TResourceEntry& entry = resources.Entries[i];
        if (!entry.FileOffset) continue;
        if (!entry.Type.Name && entry.Type.Id == ResourceTypeManifest && manifest == nullptr)
            manifest = &entry;
        if (!entry.Type.Name && entry.Type.Id == ResourceTypeVersion && version == nullptr)
            version = &entry;
        planner.Run(TPieceKind::Resource,
                    "resource_" + IdText(entry.Type, true) + "_" + IdText(entry.Name, false) + "_" +
                        IdText(entry.Language, false) + std::string(ExtensionOf(entry)),
                    *entry.FileOffset, entry.Size, i);
    }
    if (manifest != nullptr)
        planner.Run(TPieceKind::Manifest, "manifest.xml", *manifest->FileOffset, manifest->Size);
    if (version != nullptr)
        planner.Run(TPieceKind::VersionInfo, "version_info.bin", *version->FileOffset,
                    version->Size);
    if (image.IsPe())
        if (auto icon = MainIconFile(image, resources))
            planner.Made(TPieceKind::Icon, "icon.ico", std::move(*icon));
    return plan;
}

}  // namespace tarsik
