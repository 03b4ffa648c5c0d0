#include "inspection/indicators/Indicators.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "inspection/image/Entropy.h"
#include "inspection/indicators/ApiTables.h"
#include "inspection/text/DisplayForms.h"
#include "inspection/text/HeaderText.h"

namespace tarsik {

namespace {

constexpr std::array<std::string_view, 24> Ids{"section-writable-executable",
                                               "entry-outside-sections",
                                               "entry-in-writable-section",
                                               "entry-in-last-section",
                                               "entry-outside-first-code-section",
                                               "section-high-entropy",
                                               "section-empty-raw-large-virtual",
                                               "section-unusual-name",
                                               "few-imports-packed",
                                               "imports-injection",
                                               "imports-anti-debug",
                                               "imports-keyboard",
                                               "imports-network",
                                               "imports-resolve-nothing",
                                               "checksum-mismatch",
                                               "tls-callbacks",
                                               "digest-mismatch",
                                               "overlay-not-certificate",
                                               "aslr-off",
                                               "dep-off",
                                               "cfg-off",
                                               "timestamp-zero",
                                               "timestamp-future",
                                               "timestamp-before-1995"};

// What MSVC, MinGW, clang, Go, Delphi, NSIS, WiX and gnu-efi (its ELF sections kept) write.
constexpr std::string_view UsualNames[]{
    ".text",    ".data",    ".rdata",   ".bss",    ".idata",  ".edata",   ".pdata",    ".xdata",
    ".rsrc",    ".reloc",   ".tls",     ".CRT",    ".didat",  ".gfids",   ".giats",    ".gljmp",
    ".00cfg",   ".retplne", ".voltbl",  ".sdata",  ".sxdata", ".mrdata",  ".gehcont",  ".fptable",
    "_RDATA",   ".textbss", ".orpc",    ".ctors",  ".dtors",  ".eh_fram", ".eh_frame", ".symtab",
    ".itext",   ".ndata",   ".wixburn", "CODE",    "DATA",    "BSS",      ".rodata",   "INIT",
    ".init",    ".fini",    ".buildid", ".gxfg",   ".crt",    ".cormeta", ".sbss",     ".tls$",
    ".dynamic", ".rela",    ".rel",     ".dynsym", ".dynstr", ".areloc"};

// Bytes 94 and 95 of the header block: DllCharacteristics in both layouts.
std::uint16_t DllCharacteristicsOf(const TImageReport& image) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(image.Headers[94]) |
                                      (std::to_integer<unsigned>(image.Headers[95]) << 8));
}

std::string Hex(std::uint64_t value) { return HexMarked(value); }

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

class TRules {
public:
    explicit TRules(const TIndicatorInput& input)
        : in_(input), image_(*input.Image), headers_(image_.Headers) {}

    std::vector<TIndicator> Run() {
        Sections();
        EntryPoint();
        Entropy();
        Imports();
        Checksum();
        Tls();
        Signature();
        Overlay();
        Mitigations();
        TimeStamp();
        return std::move(out_);
    }

private:
    std::string Name(std::size_t row) const {
        return row < in_.SectionNames.size() ? in_.SectionNames[row] : image_.Sections[row].Name;
    }
    std::string SectionText(std::size_t row) const {
        return "section " + std::to_string(row + 1) + " \"" + Name(row) + "\"";
    }
    void Add(std::string_view id, TSeverity severity, std::string sentence, std::string evidence,
             TEvidencePlace place, std::optional<std::size_t> row = std::nullopt,
             std::optional<std::uint64_t> offset = std::nullopt) {
        out_.push_back(
            {id, severity, std::move(sentence), std::move(evidence), place, row, offset});
    }

    void Sections() {
        for (std::size_t i = 0; i < image_.Sections.size(); ++i) {
            const std::uint32_t c = image_.Sections[i].Characteristics;
            if ((c & SectionWrite) && (c & SectionExecute))
                Add("section-writable-executable", TSeverity::High,
                    "A section is both writable and executable: code that can rewrite itself.",
                    SectionText(i) + " is " + SectionPermissions(c) + " (" + HexOf32(c) + ")",
                    TEvidencePlace::Sections, i);
        }
    }

    void EntryPoint() {
        const std::uint32_t ep = headers_.AddressOfEntryPoint();
        if (ep == 0) return;  // a DLL without an entry point, a resource-only image
        const std::string where = "the entry point " + Hex(ep);
        if (!image_.EpSectionIndex) {
            Add("entry-outside-sections", TSeverity::High,
                "The entry point lies outside every section.", where + " is in no section",
                TEvidencePlace::Headers, std::nullopt, image_.EpFileOffset);
            return;
        }
        const std::size_t row = *image_.EpSectionIndex;
        const std::uint32_t c = image_.Sections[row].Characteristics;
        if (c & SectionWrite)
            Add("entry-in-writable-section", TSeverity::High,
                "The entry point lies in a writable section.",
                where + " is in " + SectionText(row) + ", " + SectionPermissions(c),
                TEvidencePlace::Sections, row, image_.EpFileOffset);
        if (image_.Sections.size() > 1 && row + 1 == image_.Sections.size())
            Add("entry-in-last-section", TSeverity::Medium,
                "The entry point lies in the last section, where packers put their stubs.",
                where + " is in " + SectionText(row) + ", the last", TEvidencePlace::Sections, row,
                image_.EpFileOffset);
        const auto firstCode =
            std::find_if(image_.Sections.begin(), image_.Sections.end(), [](const TSectionRow& s) {
                return (s.Characteristics & (SectionCode | SectionExecute)) != 0;
            });
        const auto firstCodeRow =
            static_cast<std::size_t>(std::distance(image_.Sections.begin(), firstCode));
        if (firstCodeRow != row)
            Add("entry-outside-first-code-section", TSeverity::Medium,
                "The entry point lies outside the first code section.",
                where + " is in " + SectionText(row) +
                    (firstCode == image_.Sections.end()
                         ? std::string(", and no section is marked as code")
                         : ", the first code section is " + SectionText(firstCodeRow)),
                TEvidencePlace::Sections, row, image_.EpFileOffset);
    }

    void Entropy() {
        for (std::size_t i = 0; i < image_.Sections.size(); ++i) {
            const TSectionRow& s = image_.Sections[i];
            if (i < in_.SectionEntropy.size() && in_.SectionEntropy[i] &&
                LikelyPacked(*in_.SectionEntropy[i])) {
                char value[16];
                std::snprintf(value, sizeof value, "%.2f", RoundedEntropy(*in_.SectionEntropy[i]));
                Add("section-high-entropy", TSeverity::Medium,
                    "A section's bytes look compressed or encrypted (entropy at or above 7.2).",
                    SectionText(i) + " has entropy " + value, TEvidencePlace::Sections, i,
                    s.PointerToRawData);
            }
            // Uninitialised data is made at load time and has no raw bytes by nature.
            if (s.SizeOfRawData == 0 && s.VirtualSize >= LargeVirtualSize &&
                ((s.Characteristics & (SectionCode | SectionExecute)) ||
                 !(s.Characteristics & SectionUninitialisedData)))
                Add("section-empty-raw-large-virtual", TSeverity::Low,
                    "A section has no bytes in the file but a large size in memory: room made for "
                    "code unpacked at run time.",
                    SectionText(i) + ": raw size 0, virtual size " + SizeText(s.VirtualSize),
                    TEvidencePlace::Sections, i);
            if (!IsUsualSectionName(Name(i)))
                Add("section-unusual-name", TSeverity::Low,
                    "A section's name is none the common toolchains write.", SectionText(i),
                    TEvidencePlace::Sections, i);
        }
    }

    void Imports() {
        if (!in_.Imports) return;
        const TImports& imports = *in_.Imports;
        std::size_t functions = 0;
        for (const TImportedModule& m : imports.Modules)
            if (!m.Delayed) functions += m.Functions.size();

        const bool dotNet = in_.Kind && in_.Kind->DotNet;
        if (!dotNet && functions <= FewImports && !in_.SectionEntropy.empty()) {
            const auto packed =
                std::find_if(in_.SectionEntropy.begin(), in_.SectionEntropy.end(),
                             [](const std::optional<double>& e) { return e && LikelyPacked(*e); });
            if (packed != in_.SectionEntropy.end()) {
                const auto row =
                    static_cast<std::size_t>(std::distance(in_.SectionEntropy.begin(), packed));
                Add("few-imports-packed", TSeverity::High,
                    "Few imports beside compressed-looking bytes: the file is likely packed.",
                    std::to_string(functions) + " imported functions; " + SectionText(row) +
                        " looks compressed",
                    TEvidencePlace::Imports);
            }
        }

        for (const TApiTable& table : ApiTables()) ApiTable(table);

        // The entry the import reader read: none past NumberOfRvaAndSizes.
        const std::optional<TDirectoryEntry> directory =
            in_.Directories ? (*in_.Directories)[TDirectory::Import] : std::nullopt;
        if (directory && directory->VirtualAddress != 0 && directory->Size != 0 && functions == 0)
            Add("imports-resolve-nothing", TSeverity::Medium,
                "The import table is there but names no function the loader would resolve.",
                "import directory at " + Hex(directory->VirtualAddress) + ", " +
                    std::to_string(imports.Modules.size()) + " modules and no functions read",
                TEvidencePlace::Imports);
    }

    void ApiTable(const TApiTable& table) {
        unsigned weight = 0;
        std::string evidence;
        std::optional<std::size_t> firstRow;
        auto note = [&](std::size_t row, std::string_view what, unsigned w) {
            weight += w;
            if (!firstRow) firstRow = row;
            if (evidence.size() < 400) {
                if (!evidence.empty()) evidence += ", ";
                evidence += what;
            }
        };
        for (std::size_t row = 0; row < in_.Imports->Modules.size(); ++row) {
            const TImportedModule& module = in_.Imports->Modules[row];
            const std::string lowerModule = LowerAscii(module.Name);
            if (std::find(table.Modules.begin(), table.Modules.end(), lowerModule) !=
                table.Modules.end())
                note(row, module.Name, 2);
            for (const TImportedFunction& function : module.Functions) {
                const std::optional<std::string_view> name = module.NameOf(function);
                if (!name || name->empty()) continue;
                const TApiEntry* entry = Find(table, *name);
                if (entry) note(row, module.Name + "!" + std::string(*name), entry->Weight);
            }
        }
        if (weight < 2) return;
        const bool network = table.Id == "imports-network";
        Add(table.Id, network ? TSeverity::Info : TSeverity::Medium,
            "The file " + std::string(table.Sentence) + ".", evidence, TEvidencePlace::Imports,
            firstRow);
    }

    static const TApiEntry* Find(const TApiTable& table, std::string_view name) {
        for (const TApiEntry& entry : table.Functions) {
            if (name == entry.Name) return &entry;
            // The ANSI and wide forms of one function.
            if (name.size() == entry.Name.size() + 1 && name.starts_with(entry.Name) &&
                (name.back() == 'A' || name.back() == 'W'))
                return &entry;
        }
        return nullptr;
    }

    void Checksum() {
        const std::uint32_t stored = headers_.CheckSum();
        if (stored == 0 || !in_.ComputedChecksum || *in_.ComputedChecksum == stored) return;
        Add("checksum-mismatch", TSeverity::Medium,
            "The header's checksum is not the file's: the file was changed after it was linked.",
            "stored " + HexOf32(stored) + ", computed " + HexOf32(*in_.ComputedChecksum),
            TEvidencePlace::Headers);
    }

    void Tls() {
        if (in_.TlsCallbacks == 0) return;
        Add("tls-callbacks", TSeverity::Info,
            "The file has TLS callbacks: code that runs before the entry point.",
            std::to_string(in_.TlsCallbacks) + " callbacks", TEvidencePlace::Tls, std::size_t{0});
    }

    void Signature() {
        if (!in_.DigestMatches || *in_.DigestMatches) return;
        Add("digest-mismatch", TSeverity::High,
            "The signature's digest does not match the file: it was changed after signing.",
            "the signed digest differs from the file's", TEvidencePlace::Signature);
    }

    void Overlay() {
        if (!in_.Overlay || in_.Overlay->Kind == TOverlayKind::None ||
            in_.Overlay->Kind == TOverlayKind::CertificateTable ||
            in_.Overlay->Kind == TOverlayKind::SymbolTable)
            return;
        const bool installer = in_.Overlay->Kind == TOverlayKind::InstallerPayload;
        Add("overlay-not-certificate", installer ? TSeverity::Info : TSeverity::Low,
            installer ? "Data follows the image: the installer's payload."
                      : "Data follows the image that is neither the certificate table nor the "
                        "symbol table.",
            OverlayText(*in_.Overlay), TEvidencePlace::Overlay, std::nullopt,
            in_.Overlay->Range.Offset);
    }

    void Mitigations() {
        // EFI images run before Windows does; its mitigations do not apply to them.
        const std::uint16_t sub = headers_.Subsystem();
        if (sub >= 10 && sub <= 13) return;
        const std::uint16_t dll = DllCharacteristicsOf(image_);
        const std::string evidence = "DllCharacteristics " + HexOf16(dll);
        if (!(dll & DllDynamicBase))
            Add("aslr-off", TSeverity::Low,
                "ASLR is off: the image always loads at the same address.", evidence,
                TEvidencePlace::Headers);
        if (!(dll & DllNxCompat))
            Add("dep-off", TSeverity::Low, "DEP is off: the image's data may be run as code.",
                evidence, TEvidencePlace::Headers);
        if (!(dll & DllGuardCf))
            Add("cfg-off", TSeverity::Info,
                "Control Flow Guard is off: indirect calls are not checked.", evidence,
                TEvidencePlace::Headers);
    }

    void TimeStamp() {
        const std::uint32_t stamp = headers_.TimeDateStamp();
        // 1995-01-01: no PE linker wrote images before then.
        constexpr std::uint32_t Earliest = 788918400;
        if (stamp == 0)
            Add("timestamp-zero", TSeverity::Info,
                "The build time is not set (the linker wrote zero, as reproducible builds do).",
                "TimeDateStamp 0", TEvidencePlace::Headers);
        else if (in_.Now != 0 && stamp > in_.Now)
            Add("timestamp-future", TSeverity::Low, "The build time lies in the future.",
                "TimeDateStamp " + DateUtcText(stamp), TEvidencePlace::Headers);
        else if (stamp < Earliest)
            Add("timestamp-before-1995", TSeverity::Low,
                "The build time lies before 1995, earlier than any PE linker.",
                "TimeDateStamp " + DateUtcText(stamp), TEvidencePlace::Headers);
    }

    const TIndicatorInput& in_;
    const TImageReport& image_;
    THeaderFields headers_;
    std::vector<TIndicator> out_;
};

}  // namespace

std::string_view SeverityName(TSeverity severity) {
    switch (severity) {
        case TSeverity::Info:
            return "info";
        case TSeverity::Low:
            return "low";
        case TSeverity::Medium:
            return "medium";
        case TSeverity::High:
            return "high";
    }
    return {};
}

std::string_view EvidencePlaceName(TEvidencePlace place) {
    switch (place) {
        case TEvidencePlace::Headers:
            return "headers";
        case TEvidencePlace::Sections:
            return "sections";
        case TEvidencePlace::Imports:
            return "imports";
        case TEvidencePlace::Tls:
            return "tls";
        case TEvidencePlace::Signature:
            return "signature";
        case TEvidencePlace::Overlay:
            return "overlay";
    }
    return {};
}

bool IsUsualSectionName(std::string_view name) {
    if (name.starts_with(".debug_") || name.starts_with(".zdebug_") || name.starts_with("PAGE") ||
        name.starts_with(".idata$") || name.starts_with(".text$"))
        return true;
    return std::find(std::begin(UsualNames), std::end(UsualNames), name) != std::end(UsualNames);
}

std::vector<TIndicator> FindIndicators(const TIndicatorInput& input) {
    if (!input.Image || input.Image->Stage != TInspectStage::PeImage) return {};
    return TRules(input).Run();
}

std::span<const std::string_view> IndicatorIds() { return Ids; }

}  // namespace tarsik
