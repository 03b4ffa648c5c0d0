// .NET assemblies: the runtime header (data directory 14), the metadata root's version text and
// the header's flags.
#include <algorithm>
#include <string>

#include "inspection/detections/DetectionContext.h"
#include "inspection/directories/Clr.h"

namespace tarsik::detections {

namespace {

constexpr std::size_t StringsLimit = std::size_t{4} << 20;

// A metadata stream's bytes (up to StringsLimit) and their file offset; none where the stream is
// missing or lies outside the file.
struct TStreamBytes {
    std::vector<std::byte> Bytes;
    std::uint64_t Offset = 0;
};

std::optional<TStreamBytes> StreamBytes(const TDetectionContext& context, const TClrHeader& clr,
                                        std::string_view name) {
    if (!clr.Metadata) return std::nullopt;
    for (const TClrStream& stream : clr.Metadata->Streams) {
        if (stream.Name != name) continue;
        const std::uint64_t rva = std::uint64_t{clr.MetaData.VirtualAddress} + stream.Offset;
        if (rva > 0xFFFFFFFF) return std::nullopt;
        const TMappedRva mapped = context.Map().Map(static_cast<std::uint32_t>(rva));
        const auto size = static_cast<std::size_t>(
            std::min<std::uint64_t>({stream.Size, mapped.Contiguous, StringsLimit}));
        if (size == 0) return std::nullopt;
        auto bytes = context.Reader().Bytes(mapped.FileOffset, size);
        if (!bytes) return std::nullopt;
        return TStreamBytes{std::move(*bytes), mapped.FileOffset};
    }
    return std::nullopt;
}

// ConfuserEx marks what it protected with an attribute of its own, whose name stays in the
// metadata's string heap.
void DetectConfuser(const TDetectionContext& context, const TClrHeader& clr, TFindings& findings) {
    const auto strings = StreamBytes(context, clr, "#Strings");
    if (!strings) return;
    if (const auto at = FindText(strings->Bytes, "ConfusedByAttribute"))
        findings.push_back({TDetectionKind::Protector, "ConfuserEx", std::nullopt,
                            "\"ConfusedByAttribute\" in the metadata's #Strings at " +
                                Hex(strings->Offset + *at)});
}

// .NET Reactor's run-time code, which it adds to what it protects, keeps marker texts shaped like
// "{11111-22222-50001-00000}" among the user strings (UTF-16, in #US): its string decoder and its
// resource and licence checks each name one. Only the full shape is taken.
std::string Utf16(std::string_view text) {
    std::string wide;
    for (const char c : text) wide += {c, '\0'};
    return wide;
}

void DetectDotNetReactor(const TDetectionContext& context, const TClrHeader& clr,
                         TFindings& findings) {
    const auto user = StreamBytes(context, clr, "#US");
    if (!user) return;
    const std::string prefix = Utf16("{11111-22222-");
    const std::string_view text(reinterpret_cast<const char*>(user->Bytes.data()),
                                user->Bytes.size());
    for (std::size_t at = text.find(prefix); at != std::string_view::npos;
         at = text.find(prefix, at + 2)) {
        // "{11111-22222-" then "ddddd-ddddd}", each character followed by its zero byte.
        std::string marker = "{11111-22222-";
        bool whole = at + prefix.size() + 24 <= text.size();
        for (std::size_t i = 0; whole && i < 12; ++i) {
            const char c = text[at + prefix.size() + 2 * i];
            const bool digit = c >= '0' && c <= '9';
            whole = text[at + prefix.size() + 2 * i + 1] == '\0' && (i == 5    ? c == '-'
                                                                     : i == 11 ? c == '}'
                                                                               : digit);
            marker += c;
        }
        if (!whole) continue;
        findings.push_back({TDetectionKind::Protector, ".NET Reactor", std::nullopt,
                            "its run-time's marker \"" + marker +
                                "\" (UTF-16) in the metadata's #US at " + Hex(user->Offset + at)});
        return;
    }
}

}  // namespace

void DetectDotNet(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    const auto& clr = context.Clr();
    // The runtime header of every .NET release says 2.x, and is the whole 72 bytes.
    if (!clr || clr->MajorRuntimeVersion != 2 || clr->HeaderSize < 72) return;
    const auto& entry = context.Directories()[TDirectory::ClrRuntime];
    std::string evidence = "runtime header (data directory 14)";
    if (entry) evidence += " at RVA " + Hex(entry->VirtualAddress);
    evidence += ", runtime " + std::to_string(clr->MajorRuntimeVersion) + "." +
                std::to_string(clr->MinorRuntimeVersion);
    std::optional<std::string> version;
    if (clr->Metadata) {
        const std::string shown =
            PrintablePrefix(std::as_bytes(std::span(clr->Metadata->Version)), 64);
        // A version cut by the end of the file is no version.
        if (!shown.empty() && !clr.Notes.CutShort) version = shown;
        evidence += "; metadata root at RVA " + Hex(clr->MetaData.VirtualAddress);
        if (version) evidence += " records " + *version;
    } else {
        evidence += "; no metadata root where it points";
    }
    std::string flags;
    auto add = [&](std::string_view text) {
        flags += flags.empty() ? "; " : ", ";
        flags += text;
    };
    if (clr->Flags & ClrIlOnly) add("IL only");
    if (clr->Flags & Clr32BitRequired)
        add(clr->Flags & Clr32BitPreferred ? "32 bits preferred" : "32 bits required");
    if (clr->Flags & ClrStrongNameSigned) add("strong-name signed");
    findings.push_back({TDetectionKind::Format, ".NET", version, evidence + flags});
    DetectConfuser(context, *clr, findings);
    DetectDotNetReactor(context, *clr, findings);
}

}  // namespace tarsik::detections
