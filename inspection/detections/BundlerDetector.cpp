// Programs carried in one file with their run-time: PyInstaller's archive after the image, Nuitka's
// payload, Bun's own section, Node's single-executable blob, AutoIt's compiled script. Each from
// the mark its tool writes, named in the finding.
#include <algorithm>
#include <array>
#include <string>

#include "inspection/detections/DetectionContext.h"

namespace tarsik::detections {

namespace {

// PyInstaller's cookie at the end of its archive: the magic, the archive's length, the table of
// contents' place and length, the Python version (as 312 for 3.12) and the Python library's name.
constexpr std::string_view PyInstallerMagic = "MEI\x0c\x0b\x0a\x0b\x0e";
constexpr std::size_t PyInstallerCookie = 8 + 4 * 4 + 64;
// The cookie is the archive's last bytes, before at most a signature's padding.
constexpr std::size_t PyInstallerTail = 4096;

std::uint32_t BigEndian32(std::span<const std::byte> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | std::to_integer<std::uint32_t>(bytes[i]);
    return value;
}

void DetectPyInstaller(TDetectionContext& context, TFindings& findings) {
    const auto overlay = context.Overlay();
    if (!overlay || overlay->Size < PyInstallerCookie) return;
    const std::uint64_t size = std::min<std::uint64_t>(overlay->Size, PyInstallerTail);
    const std::uint64_t from = overlay->Offset + overlay->Size - size;
    const auto tail = context.Reader().Bytes(from, static_cast<std::size_t>(size));
    if (!tail) return;
    const std::string_view text(reinterpret_cast<const char*>(tail->data()), tail->size());
    const std::size_t at = text.rfind(PyInstallerMagic);
    if (at == std::string_view::npos || tail->size() - at < PyInstallerCookie) return;
    std::string evidence =
        "archive cookie (\"MEI\\x0C\\x0B\\x0A\\x0B\\x0E\") after the image at " + Hex(from + at);
    const std::uint32_t python = BigEndian32(std::span(*tail).subspan(at + 20, 4));
    if (python >= 200 && python < 1000)
        evidence +=
            ", for Python " + std::to_string(python / 100) + "." + std::to_string(python % 100);
    const std::string library = PrintablePrefix(std::span(*tail).subspan(at + 24, 64), 64);
    if (!library.empty()) evidence += " (" + library + ")";
    findings.push_back({TDetectionKind::Bundler, "PyInstaller", std::nullopt, evidence});
}

// Nuitka. A onefile program's bootstrap unpacks a payload that opens with "KA" and 'X' (stored) or
// 'Y' (zstd-compressed): on Windows the RCDATA resource 27, in older releases the bytes after the
// image, found through the 64-bit offset in the file's last 8 bytes (before a signature, if any).
// A compiled program (standalone or not) keeps its constants in the RCDATA resource 3: a CRC-32,
// the blob's size, then the blob, and the run-time's text for a blob that fails its check.
constexpr std::array<std::uint8_t, 4> ZstdMagic{0x28, 0xB5, 0x2F, 0xFD};

std::uint64_t LittleEndian(std::span<const std::byte> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
        value |= std::uint64_t{std::to_integer<std::uint8_t>(bytes[i])} << (8 * i);
    return value;
}

// "KAY" before a zstd frame, or "KAX" before a file name in UTF-16: how the payload says which.
std::optional<std::string> NuitkaPayloadHeader(const TDetectionContext& context,
                                               std::uint64_t offset) {
    const auto head = context.Reader().Bytes(offset, 7);
    if (!head || !StartsWith(*head, "KA")) return std::nullopt;
    const auto byte = [&](std::size_t i) { return std::to_integer<std::uint8_t>((*head)[i]); };
    if (byte(2) == 'Y' && std::equal(ZstdMagic.begin(), ZstdMagic.end(), head->begin() + 3,
                                     [](std::uint8_t a, std::byte b) {
                                         return a == std::to_integer<std::uint8_t>(b);
                                     }))
        return "\"KAY\" (compressed) at " + Hex(offset);
    if (byte(2) == 'X' && byte(3) >= 0x20 && byte(3) < 0x7F && byte(4) == 0)
        return "\"KAX\" (stored) at " + Hex(offset);
    return std::nullopt;
}

constexpr std::size_t NuitkaTrailer = 8;

void DetectNuitka(TDetectionContext& context, TFindings& findings) {
    if (const auto payload = context.Resource(RtRcdata, {27u, {}})) {
        if (const auto header = NuitkaPayloadHeader(context, payload->Offset)) {
            findings.push_back({TDetectionKind::Bundler, "Nuitka", std::nullopt,
                                "onefile payload, RCDATA resource 27 with " + *header});
            return;
        }
    }
    if (const auto overlay = context.Overlay(); overlay && overlay->Size > NuitkaTrailer + 3) {
        // The offset sits before the certificate table when the program is signed.
        std::uint64_t end = overlay->Offset + overlay->Size;
        if (const auto& certificates = context.Directories()[TDirectory::Certificate];
            certificates && certificates->VirtualAddress > overlay->Offset &&
            certificates->VirtualAddress < end)
            end = certificates->VirtualAddress;
        if (end - overlay->Offset > NuitkaTrailer + 3) {
            const auto trailer = context.Reader().Bytes(end - NuitkaTrailer, NuitkaTrailer);
            const std::uint64_t start = trailer ? LittleEndian(*trailer) : 0;
            if (start >= overlay->Offset && start + 3 <= end - NuitkaTrailer) {
                if (const auto header = NuitkaPayloadHeader(context, start)) {
                    findings.push_back({TDetectionKind::Bundler, "Nuitka", std::nullopt,
                                        "onefile payload after the image, " + *header +
                                            ", where the offset at " + Hex(end - NuitkaTrailer) +
                                            " points"});
                    return;
                }
            }
        }
    }
    const auto& texts = context.Hits(TMark::NuitkaConstants);
    if (texts.empty()) return;
    const auto constants = context.Resource(RtRcdata, {3u, {}});
    if (!constants || constants->Size < 9) return;
    const auto head = context.Reader().Bytes(constants->Offset, 8);
    if (!head || LittleEndian(std::span(*head).subspan(4, 4)) + 8 != constants->Size) return;
    findings.push_back({TDetectionKind::Compiler, "Nuitka", std::nullopt,
                        "constants blob, RCDATA resource 3 at " + Hex(constants->Offset) +
                            " whose header gives its size; the run-time's \"Error, corrupted "
                            "constants object\" in " +
                            std::string(context.MarkSection()) + " at " +
                            Hex(texts.front().Offset)});
}

// Bun's compiled programs: the program in a section of its own, the release in the version
// resource bun.exe keeps.
void DetectBun(TDetectionContext& context, TFindings& findings) {
    const auto& sections = context.Report().Sections;
    for (std::size_t i = 0; i < std::min(sections.size(), MaxNamedRows); ++i) {
        if (sections[i].Name != ".bun") continue;
        std::string evidence = "section \".bun\" (row " + std::to_string(i + 1) +
                               "), where \"bun build --compile\" puts the program";
        const auto version = ProductVersion(context, "Bun");
        if (version) evidence += "; the version resource names Bun " + *version;
        findings.push_back({TDetectionKind::Bundler, "Bun", version, evidence});
        return;
    }
}

// Node's single executable applications: the blob as an RCDATA resource named NODE_SEA_BLOB.
void DetectNodeSea(TDetectionContext& context, TFindings& findings) {
    const auto blob = context.Resource(RtRcdata, {std::nullopt, "NODE_SEA_BLOB"});
    if (!blob) return;
    std::string evidence = "RCDATA resource \"NODE_SEA_BLOB\" at " + Hex(blob->Offset) + ", " +
                           std::to_string(blob->Size) + " bytes";
    // The Node.js it runs on, as the executable's version resource names it.
    const auto version = ProductVersion(context, "Node.js");
    if (version) evidence += "; the version resource names Node.js " + *version;
    findings.push_back(
        {TDetectionKind::Bundler, "Node.js single executable application", version, evidence});
}

// "deno compile": the program as an RCDATA resource named "D3N0L4ND" (Deno 2, through libsui),
// or, in Deno 1, after the image with a trailer of the magic "d3n0l4nd" and the payload's places.
// The Deno release is that of the run-time stub, whose version resource names Deno.
constexpr std::string_view DenoMagic = "d3n0l4nd";
constexpr std::size_t DenoTrailerTail = 64;

void DetectDeno(TDetectionContext& context, TFindings& findings) {
    std::string evidence;
    if (const auto payload = context.Resource(RtRcdata, {std::nullopt, DenoMagic})) {
        evidence = "RCDATA resource \"D3N0L4ND\" at " + Hex(payload->Offset) + ", " +
                   std::to_string(payload->Size) + " bytes";
    } else if (const auto overlay = context.Overlay(); overlay && overlay->Size >= 24) {
        const std::uint64_t size = std::min<std::uint64_t>(overlay->Size, DenoTrailerTail);
        const std::uint64_t from = overlay->Offset + overlay->Size - size;
        const auto tail = context.Reader().Bytes(from, static_cast<std::size_t>(size));
        if (!tail) return;
        const std::string_view text(reinterpret_cast<const char*>(tail->data()), tail->size());
        const std::size_t at = text.rfind(DenoMagic);
        // The magic is followed by two 64-bit places at least.
        if (at == std::string_view::npos || tail->size() - at < 24) return;
        evidence = "the trailer's magic \"d3n0l4nd\" after the image at " + Hex(from + at);
    } else {
        return;
    }
    const auto version = ProductVersion(context, "Deno");
    if (version) evidence += "; the version resource names Deno " + *version;
    findings.push_back({TDetectionKind::Bundler, "Deno", version, evidence});
}

// pkg: the program's files, then its prelude, after a patched Node.js. The prelude is a function
// whose last arguments are written in the open: the virtual file system, the entry point (a path
// in pkg's "snapshot" tree), the links, the compression dictionary and whether it compresses,
// closed by "\n);\n})". The prelude's start also records pkg's own version
// ("process.versions.pkg = '5.8.1'"), read where it lies within the tail.
constexpr std::string_view PkgEnd = "\n);\n})";
constexpr std::size_t PkgTail = std::size_t{256} << 10;

void DetectPkg(TDetectionContext& context, TFindings& findings) {
    const auto overlay = context.Overlay();
    if (!overlay || overlay->Size < PkgEnd.size()) return;
    const std::uint64_t size = std::min<std::uint64_t>(overlay->Size, PkgTail);
    const std::uint64_t from = overlay->Offset + overlay->Size - size;
    // The end first: most overlays are something else, and need not be read further.
    const auto end =
        context.Reader().Bytes(overlay->Offset + overlay->Size - PkgEnd.size(), PkgEnd.size());
    if (!end || !StartsWith(*end, PkgEnd)) return;
    const auto tail = context.Reader().Bytes(from, static_cast<std::size_t>(size));
    if (!tail) return;
    const std::string_view text(reinterpret_cast<const char*>(tail->data()), tail->size());
    // JSON.stringify writes no raw line ends, so the last "\n,\n\"" opens the entry point.
    const std::size_t entry = text.rfind("\n,\n\"");
    if (entry == std::string_view::npos) return;
    const std::string path = PrintablePrefix(std::span(*tail).subspan(entry + 4), 260);
    const std::size_t close = path.find('"');
    if (close == std::string::npos || path.substr(0, close).find("snapshot") == std::string::npos)
        return;
    std::string evidence = "the prelude's arguments after the image, ending at " +
                           Hex(overlay->Offset + overlay->Size) + ", with the entry point \"" +
                           path.substr(0, close) + "\" at " + Hex(from + entry + 4);
    std::optional<std::string> version;
    constexpr std::string_view versionText = "process.versions.pkg = '";
    if (const std::size_t at = text.rfind(versionText); at != std::string_view::npos) {
        const std::string shown =
            PrintablePrefix(std::span(*tail).subspan(at + versionText.size()), 32);
        const std::size_t quote = shown.find('\'');
        if (quote != std::string::npos && quote > 0 && shown[0] >= '0' && shown[0] <= '9') {
            version = shown.substr(0, quote);
            evidence += "; \"" + std::string(versionText) + *version + "'\" at " + Hex(from + at);
        }
    }
    findings.push_back({TDetectionKind::Bundler, "pkg", version, evidence});
}

// AutoIt v3: the compiled script as an RCDATA resource named SCRIPT, its header "AU3!".
void DetectAutoIt(TDetectionContext& context, TFindings& findings) {
    const auto script = context.Resource(RtRcdata, {std::nullopt, "SCRIPT"});
    if (!script) return;
    const auto head = context.Reader().Bytes(
        script->Offset, static_cast<std::size_t>(std::min<std::uint64_t>(script->Size, 32)));
    if (!head) return;
    const auto at = FindText(*head, "AU3!");
    if (!at) return;
    const std::string mark = PrintablePrefix(std::span(*head).subspan(*at), 8);
    findings.push_back({TDetectionKind::Bundler, "AutoIt", std::nullopt,
                        "RCDATA resource \"SCRIPT\" at " + Hex(script->Offset) + " with \"" + mark +
                            "\" at " + Hex(script->Offset + *at)});
}

// .NET's apphost carries a marker: the bundle header's offset, then the SHA-256 of ".net core
// bundle". "dotnet publish" writes the offset when it appends the application; a plain apphost
// keeps zero there.
constexpr std::array<std::uint8_t, 32> DotNetBundleSignature{
    0x8b, 0x12, 0x02, 0xb9, 0x6a, 0x61, 0x20, 0x38, 0x72, 0x7b, 0x93, 0x02, 0x14, 0xd7, 0xa0, 0x32,
    0x13, 0xf5, 0xb9, 0xe6, 0xef, 0xae, 0x33, 0x18, 0xee, 0x3b, 0x2d, 0xce, 0x24, 0xb3, 0x6a, 0xae};
constexpr std::size_t DotNetMarkerWindow = std::size_t{1} << 20;

void DetectDotNetBundle(TDetectionContext& context, TFindings& findings) {
    const auto row = context.SectionIndex(".data");
    if (!row) return;
    const std::vector<std::byte> data = context.SectionBytes(*row, 0, DotNetMarkerWindow);
    const std::string_view signature(reinterpret_cast<const char*>(DotNetBundleSignature.data()),
                                     DotNetBundleSignature.size());
    const auto at = FindText(data, signature, 8);
    if (!at) return;
    std::uint64_t header = 0;
    for (std::size_t i = 0; i < 8; ++i)
        header |= std::uint64_t{std::to_integer<std::uint8_t>(data[*at - 8 + i])} << (8 * i);
    if (header == 0 || header >= context.Reader().Size()) return;
    const std::uint64_t marker = context.SectionFileOffset(*row) + *at - 8;
    std::string evidence = "the apphost's bundle marker at " + Hex(marker) +
                           " (\".net core bundle\" signature) points to the bundle header at " +
                           Hex(header);
    const auto major = context.Reader().U32(header);
    const auto minor = context.Reader().U32(header + 4);
    if (major && minor && *major < 100 && *minor < 100)
        evidence += ", bundle format " + std::to_string(*major) + "." + std::to_string(*minor);
    findings.push_back(
        {TDetectionKind::Bundler, ".NET single-file bundle", std::nullopt, evidence});
}

// The Chromium an Electron build carries names its release in its user-agent text,
// "Chrome/120.0.6099.291". Looked for only in an Electron program, through the whole read-only
// data (up to ChromiumScanLimit), a block at a time.
constexpr std::string_view ChromeMark = "Chrome/";
constexpr std::size_t ChromiumBlock = std::size_t{4} << 20;
constexpr std::uint64_t ChromiumScanLimit = std::uint64_t{512} << 20;

// "120.0.6099.291": four numbers, none empty, the first not zero.
std::optional<std::string> ChromeVersion(std::span<const std::byte> bytes) {
    const std::string text = PrintablePrefix(bytes, 24);
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == start || at - start > 5) return std::nullopt;
        if (part < 3) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
    }
    if (text[0] == '0' ||
        (at < text.size() && (text[at] == '.' || (text[at] >= '0' && text[at] <= '9'))))
        return std::nullopt;
    return text.substr(0, at);
}

void DetectChromium(TDetectionContext& context, TFindings& findings) {
    const auto section = context.MarkSectionRow();
    if (!section) return;
    const std::string_view name = context.MarkSection();
    const auto raw = SectionRawData(context.Report().Sections[*section], context.Reader().Size());
    if (!raw) return;
    const std::uint64_t size = std::min(raw->Size, ChromiumScanLimit);
    // Blocks overlap by the longest text looked for, so that none is cut in two.
    constexpr std::size_t overlap = 64;
    for (std::uint64_t done = 0; done < size;) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(ChromiumBlock, size - done));
        const auto block = context.Reader().Bytes(raw->Offset + done, count);
        if (!block) return;
        for (std::size_t at = 0;;) {
            const auto found = FindText(*block, ChromeMark, at);
            if (!found) break;
            at = *found + 1;
            // A text running into the block's end is read whole from the next block.
            if (*found + ChromeMark.size() + 24 > block->size() && done + count < size) break;
            const auto version =
                ChromeVersion(std::span(*block).subspan(*found + ChromeMark.size()));
            if (!version) continue;
            findings.push_back({TDetectionKind::Library, "Chromium", version,
                                "\"Chrome/" + *version + "\" in " + std::string(name) + " at " +
                                    Hex(raw->Offset + done + *found)});
            return;
        }
        if (done + count >= size) break;
        done += count - overlap;
    }
}

// Electron: the fuse wire its build leaves for @electron/fuses to flip, after a fixed sentinel:
// the wire's version, its length, then one '0' or '1' a fuse.
constexpr std::string_view ElectronSentinel = "dL7pKGdnNz796PbbjQWNKmHXBZaB9tsX";
constexpr std::size_t ElectronDataWindow = std::size_t{4} << 20;

void DetectElectron(TDetectionContext& context, TFindings& findings) {
    std::optional<std::uint64_t> at;
    std::string where;
    if (const auto& hits = context.Hits(TMark::ElectronFuse); !hits.empty()) {
        at = hits.front().Offset;
        where = std::string(context.MarkSection());
    } else if (const auto row = context.SectionIndex(".data")) {
        const std::vector<std::byte> data = context.SectionBytes(*row, 0, ElectronDataWindow);
        if (const auto found = FindText(data, ElectronSentinel)) {
            at = context.SectionFileOffset(*row) + *found;
            where = ".data";
        }
    }
    if (!at) return;
    std::string evidence = "the fuse wire's sentinel \"" + std::string(ElectronSentinel) +
                           "\" in " + where + " at " + Hex(*at);
    const auto wire = context.Reader().Bytes(*at + ElectronSentinel.size(), 2);
    if (wire)
        evidence += ", wire version " + std::to_string(std::to_integer<int>((*wire)[0])) + ", " +
                    std::to_string(std::to_integer<int>((*wire)[1])) + " fuses";
    // electron.exe's own version resource, where the app's packager left it as it was.
    const auto version = ProductVersion(context, "Electron");
    if (version) evidence += "; the version resource names Electron " + *version;
    findings.push_back({TDetectionKind::Runtime, "Electron", version, evidence});
    DetectChromium(context, findings);
}

}  // namespace

void DetectBundlers(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    DetectPyInstaller(context, findings);
    DetectNuitka(context, findings);
    DetectBun(context, findings);
    DetectNodeSea(context, findings);
    DetectDeno(context, findings);
    DetectPkg(context, findings);
    DetectAutoIt(context, findings);
    DetectDotNetBundle(context, findings);
    DetectElectron(context, findings);
}

}  // namespace tarsik::detections
