// Packers and protectors that name their sections, UPX's own header after the section table, and
// the entry stubs of those that name nothing (FSG, Obsidium). Each finding says which mark fired.
#include <algorithm>
#include <array>
#include <string>

#include "inspection/detections/DetectionContext.h"

namespace tarsik::detections {

namespace {

struct TSectionMark {
    std::string_view Section;
    std::string_view Name;
    TDetectionKind Kind;
};

// Names their own tools give these sections; a name alone is the evidence, as it is for every
// reader of such files, and the finding says so.
constexpr std::array<TSectionMark, 20> SectionMarks{{
    {"UPX0", "UPX", TDetectionKind::Packer},
    {"UPX1", "UPX", TDetectionKind::Packer},
    {".MPRESS1", "MPRESS", TDetectionKind::Packer},
    {".MPRESS2", "MPRESS", TDetectionKind::Packer},
    {".aspack", "ASPack", TDetectionKind::Packer},
    {".adata", "ASPack", TDetectionKind::Packer},
    {"PEC2", "PECompact", TDetectionKind::Packer},
    {"PEC2TO", "PECompact", TDetectionKind::Packer},
    {"PEC2MO", "PECompact", TDetectionKind::Packer},
    {"pec1", "PECompact", TDetectionKind::Packer},
    {".petite", "Petite", TDetectionKind::Packer},
    {".themida", "Themida", TDetectionKind::Protector},
    {".winlice", "WinLicense", TDetectionKind::Protector},
    {".vmp0", "VMProtect", TDetectionKind::Protector},
    {".vmp1", "VMProtect", TDetectionKind::Protector},
    {".vmp2", "VMProtect", TDetectionKind::Protector},
    {".enigma1", "Enigma Protector", TDetectionKind::Protector},
    {".enigma2", "Enigma Protector", TDetectionKind::Protector},
    {"MEW", "MEW", TDetectionKind::Packer},
    {".nsp0", "NsPack", TDetectionKind::Packer},
}};

constexpr std::string_view UpxMark = "UPX!";
// UPX writes its version ("4.24", "3.96") and "UPX!" just before its packed header, right after
// the section table: within the headers' first pages.
constexpr std::size_t UpxHeaderWindow = 0x1000;

bool IsDigit(std::byte b) {
    const auto c = std::to_integer<unsigned char>(b);
    return c >= '0' && c <= '9';
}

// "4.24\0UPX!" or "3.96\0\0UPX!": the version the packer wrote before its mark.
std::optional<std::string> UpxVersion(std::span<const std::byte> bytes, std::size_t mark) {
    std::size_t end = mark;
    while (end > 0 && bytes[end - 1] == std::byte{0} && mark - end < 4) --end;
    std::size_t start = end;
    while (start > 0 && end - start < 8 &&
           (IsDigit(bytes[start - 1]) || bytes[start - 1] == std::byte{'.'}))
        --start;
    if (end - start < 3 || !IsDigit(bytes[start])) return std::nullopt;
    std::string version = PrintablePrefix(bytes.subspan(start, end - start), 8);
    if (version.find('.') == std::string::npos) return std::nullopt;
    return version;
}

// An entry stub as public analyses of the packer show it: bytes, with a mask bit clear where the
// stub holds an address, which must lie in the image.
struct TStub {
    std::string_view What;  // the instructions, for the evidence
    std::array<std::uint8_t, 16> Bytes;
    std::array<bool, 16> Fixed;
    std::size_t Size;
    std::size_t AddressAt;  // of the 32-bit address in the stub
};

// FSG 2.0 swaps its table in as the stack and unpacks with aPLib's loop; FSG 1.3x loads its table
// with lodsd from a fixed address. Both only for 32-bit x86 images, which is all FSG makes.
constexpr bool Kept = true;
constexpr bool Varies = false;
constexpr std::array<TStub, 2> FsgStubs{{
    {"xchg esp, [table]; popad; xchg eax, esp; push ebp; movsb; mov dh, 80h; call [ebx]",
     {0x87, 0x25, 0, 0, 0, 0, 0x61, 0x94, 0x55, 0xA4, 0xB6, 0x80, 0xFF, 0x13},
     {Kept, Kept, Varies, Varies, Varies, Varies, Kept, Kept, Kept, Kept, Kept, Kept, Kept, Kept},
     14,
     2},
    {"mov esi, table; lodsd; xchg eax, ebx; lodsd; xchg eax, edi; lodsd",
     {0xBE, 0, 0, 0, 0, 0xAD, 0x93, 0xAD, 0x97, 0xAD},
     {Kept, Varies, Varies, Varies, Varies, Kept, Kept, Kept, Kept, Kept},
     10,
     1},
}};

bool Matches(const TDetectionContext& context, std::span<const std::byte> code, const TStub& stub) {
    if (code.size() < stub.Size) return false;
    for (std::size_t i = 0; i < stub.Size; ++i)
        if (stub.Fixed[i] && std::to_integer<std::uint8_t>(code[i]) != stub.Bytes[i]) return false;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < 4; ++i)
        address |= std::uint64_t{std::to_integer<std::uint8_t>(code[stub.AddressAt + i])}
                   << (8 * i);
    const std::uint64_t base = context.Headers().ImageBase();
    return address >= base && address - base < context.Headers().SizeOfImage();
}

constexpr std::uint16_t MachineI386 = 0x14C;
constexpr std::size_t StubWindow = 64;

// The entry point's first bytes, where the report found the entry point, up to the end of its
// section's raw data. The report's own offset: building the address map for every image (some
// hand-made ones have tens of thousands of sections) would cost more than these few bytes.
std::vector<std::byte> EntryBytes(const TDetectionContext& context, std::size_t count) {
    const TImageReport& report = context.Report();
    if (context.Headers().AddressOfEntryPoint() == 0 || !report.EpSectionIndex) return {};
    const auto raw =
        SectionRawData(report.Sections[*report.EpSectionIndex], context.Reader().Size());
    const std::uint64_t at = report.EpFileOffset;
    if (!raw || at < raw->Offset || at >= raw->Offset + raw->Size) return {};
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, raw->Offset + raw->Size - at));
    return context.Reader().Bytes(at, size).value_or(std::vector<std::byte>{});
}

std::uint64_t EntryOffset(const TDetectionContext& context) {
    return context.Report().EpFileOffset;
}

void DetectFsg(const TDetectionContext& context, std::span<const std::byte> code,
               TFindings& findings) {
    for (const TStub& stub : FsgStubs) {
        if (!Matches(context, code, stub)) continue;
        std::string evidence =
            "the entry stub (" + std::string(stub.What) + ") at " + Hex(EntryOffset(context));
        // FSG 2.0 folds the PE header into the DOS header and signs it there.
        if (const auto head = context.Reader().Bytes(0, 0x40)) {
            if (const auto at = FindText(*head, "FSG!"))
                evidence += "; \"FSG!\" in the headers at " + Hex(*at);
        }
        findings.push_back({TDetectionKind::Packer, "FSG", std::nullopt, evidence});
        return;
    }
}

// Obsidium opens with junk jumps and a call over an exception handler that moves the faulting
// context's Eip on (CONTEXT.Eip at 0xB8): mov edx, [esp+0Ch]; add dword [edx+0B8h], imm8. A
// compiler's start-up code neither reads the context nor starts with a jump over junk.
void DetectObsidium(const TDetectionContext& context, std::span<const std::byte> code,
                    TFindings& findings) {
    auto byte = [&](std::size_t i) { return std::to_integer<std::uint8_t>(code[i]); };
    if (code.size() < 32) return;
    // A short jump over junk, then the call.
    if (byte(0) != 0xEB || byte(1) > 8) return;
    const std::size_t at = 2u + byte(1);
    if (at >= code.size() || byte(at) != 0xE8) return;
    const std::string_view text(reinterpret_cast<const char*>(code.data()), code.size());
    const std::size_t handler = text.find("\x8B\x54\x24\x0C", at + 5);
    if (handler == std::string_view::npos) return;
    const std::size_t eip = text.find(std::string_view("\x83\x82\xB8\x00\x00\x00", 6), handler + 4);
    if (eip == std::string_view::npos || eip - handler > 16) return;
    // The call jumps over the handler, leaving its address on the stack for the SEH frame.
    std::uint32_t over = 0;
    for (std::size_t i = 0; i < 4; ++i) over |= std::uint32_t{byte(at + 1 + i)} << (8 * i);
    if (over > StubWindow || at + 5 + over < eip + 7) return;
    const std::uint64_t base = EntryOffset(context);
    findings.push_back(
        {TDetectionKind::Protector, "Obsidium", std::nullopt,
         "the entry stub at " + Hex(base) + ": a jump over junk, a call at " + Hex(base + at) +
             " over an exception handler that reads the context (mov edx, "
             "[esp+0Ch] at " +
             Hex(base + handler) + ") and moves its Eip on (add dword [edx+0B8h] at " +
             Hex(base + eip) + ")"});
}

}  // namespace

void DetectPackers(TDetectionContext& context, TFindings& findings) {
    if (!context.IsPe()) return;
    const auto& sections = context.Report().Sections;
    const std::size_t rows = std::min(sections.size(), MaxNamedRows);
    std::vector<std::string_view> named;  // each tool once, in the order of the table
    std::vector<std::string> evidence;
    std::vector<TDetectionKind> kinds;
    for (const TSectionMark& mark : SectionMarks) {
        for (std::size_t i = 0; i < rows; ++i) {
            if (sections[i].Name != mark.Section) continue;
            const std::string found =
                "section \"" + std::string(mark.Section) + "\" (row " + std::to_string(i + 1) + ")";
            std::size_t at = 0;
            while (at < named.size() && named[at] != mark.Name) ++at;
            if (at == named.size()) {
                named.push_back(mark.Name);
                evidence.push_back(found);
                kinds.push_back(mark.Kind);
            } else {
                evidence[at] += ", " + found;
            }
            break;
        }
    }
    for (std::size_t n = 0; n < named.size(); ++n) {
        std::optional<std::string> version;
        std::string text = evidence[n];
        if (named[n] == "UPX") {
            const std::uint64_t from = 0;
            const auto block =
                context.Reader().Bytes(from, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                 UpxHeaderWindow, context.Reader().Size())));
            if (block) {
                if (const auto at = FindText(*block, UpxMark)) {
                    version = UpxVersion(*block, *at);
                    text += "; \"UPX!\" at " + Hex(from + *at);
                    if (version) text += " after version " + *version;
                }
            }
        }
        findings.push_back({kinds[n], std::string(named[n]), version, text});
    }
    if (context.Headers().Machine() == MachineI386) {
        const std::vector<std::byte> code = EntryBytes(context, StubWindow);
        DetectFsg(context, code, findings);
        DetectObsidium(context, code, findings);
    }
}

}  // namespace tarsik::detections
