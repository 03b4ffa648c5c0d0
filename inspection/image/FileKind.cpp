#include "inspection/image/FileKind.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "inspection/image/Layouts.h"
#include "inspection/io/ByteReader.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/text/HeaderText.h"

namespace tarsik {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool IsKernelModule(std::string_view name) {
    static constexpr std::array<std::string_view, 6> Kernel{
        "ntoskrnl.exe", "hal.dll", "ndis.sys", "wdfldr.sys", "fltmgr.sys", "ntkrnlpa.exe"};
    return std::any_of(Kernel.begin(), Kernel.end(),
                       [&](std::string_view k) { return EqualsNoCase(k, name); });
}

TFileClass ClassifyFile(const TImageReport& report, bool importsKernel, bool hasClrDirectory) {
    TFileClass out;
    if (report.Stage != TInspectStage::PeImage) return out;
    const THeaderFields headers(report.Headers);
    out.Is64Bit = headers.Layout() == THeaderLayout::Pe32Plus;
    out.DotNet = hasClrDirectory;
    // DllCharacteristics lies two bytes after Subsystem in both layouts.
    const auto dll =
        static_cast<std::uint16_t>(std::to_integer<unsigned>(report.Headers[94]) |
                                   (std::to_integer<unsigned>(report.Headers[95]) << 8));
    switch (headers.Subsystem()) {
        case 10:
            out.Kind = TFileKind::EfiApplication;
            return out;
        case 11:
            out.Kind = TFileKind::EfiBootServiceDriver;
            return out;
        case 12:
            out.Kind = TFileKind::EfiRuntimeDriver;
            return out;
        case 13:
            out.Kind = TFileKind::EfiRom;
            return out;
        case 1:
            if ((dll & DllWdmDriver) || importsKernel) {
                out.Kind = TFileKind::Driver;
                return out;
            }
            if (!(headers.Characteristics() & FileIsDll)) {
                out.Kind = TFileKind::NativeProgram;
                return out;
            }
            break;
        default:
            break;
    }
    out.Kind = (headers.Characteristics() & FileIsDll) ? TFileKind::Dll : TFileKind::Executable;
    return out;
}

std::string FileKindText(const TFileClass& kind) {
    std::string text;
    switch (kind.Kind) {
        case TFileKind::NotPe:
            return "Not a PE image";
        case TFileKind::Executable:
            text = "Executable";
            break;
        case TFileKind::Dll:
            text = "DLL";
            break;
        case TFileKind::Driver:
            text = "Driver";
            break;
        case TFileKind::NativeProgram:
            text = "Native program";
            break;
        case TFileKind::EfiApplication:
            text = "EFI application";
            break;
        case TFileKind::EfiBootServiceDriver:
            text = "EFI boot service driver";
            break;
        case TFileKind::EfiRuntimeDriver:
            text = "EFI runtime driver";
            break;
        case TFileKind::EfiRom:
            text = "EFI ROM image";
            break;
    }
    if (kind.DotNet) text += " (.NET assembly)";
    return text;
}

std::string_view FileKindWord(TFileKind kind) {
    switch (kind) {
        case TFileKind::Dll:
            return "DLL";
        case TFileKind::Driver:
            return "driver";
        default:
            return {};
    }
}

TOverlay DescribeOverlay(const TFileSource& file, const TImageReport& report,
                         const TDataDirectories& directories, bool isInstaller) {
    TOverlay out;
    const std::optional<TByteRange> overlay = FindOverlay(report, file.Size());
    if (!overlay) return out;
    out.Range = *overlay;
    const std::uint64_t end = overlay->Offset + overlay->Size;
    // The overlay's bytes that a table at [from, to) covers.
    auto covered = [&](std::uint64_t from, std::uint64_t to) -> std::uint64_t {
        const std::uint64_t a = std::max(from, overlay->Offset);
        const std::uint64_t b = std::min(to, end);
        return b > a ? b - a : 0;
    };
    // The certificate table as the signature's reader takes it: past NumberOfRvaAndSizes there is
    // none.
    const std::optional<TDirectoryEntry>& certEntry = directories[TDirectory::Certificate];
    const std::uint64_t certAt = certEntry ? certEntry->VirtualAddress : 0;
    const std::uint64_t cert = certAt == 0 ? 0 : covered(certAt, certAt + certEntry->Size);
    // PointerToSymbolTable and NumberOfSymbols: 18-byte records, then the strings, which start
    // with their own size.
    const ByteReader block(report.Headers);
    std::uint64_t symbols = 0;
    if (const std::uint32_t symbolsAt = block.U32(PointerToSymbolTableOffset); symbolsAt != 0) {
        const std::uint64_t stringsAt =
            symbolsAt + SymbolRecordSize * std::uint64_t{block.U32(NumberOfSymbolsOffset)};
        const std::uint32_t stringsSize = TCheckedReader(file).U32(stringsAt).value_or(0);
        symbols = covered(symbolsAt, stringsAt + std::max<std::uint32_t>(stringsSize, 4));
    }
    out.Unaccounted = overlay->Size - std::min(overlay->Size, cert + symbols);
    if (out.Unaccounted != 0)
        out.Kind = isInstaller ? TOverlayKind::InstallerPayload : TOverlayKind::AppendedData;
    else
        out.Kind = symbols != 0 ? TOverlayKind::SymbolTable : TOverlayKind::CertificateTable;
    return out;
}

std::string OverlayText(const TOverlay& overlay) {
    switch (overlay.Kind) {
        case TOverlayKind::None:
            return "None";
        case TOverlayKind::CertificateTable:
            return "The certificate table (" + SizeText(overlay.Range.Size) + " bytes)";
        case TOverlayKind::SymbolTable:
            return "The COFF symbol table (" + SizeText(overlay.Range.Size) + " bytes)";
        case TOverlayKind::InstallerPayload:
            return "An installer's payload (" + SizeText(overlay.Unaccounted) + " bytes" +
                   (overlay.Unaccounted != overlay.Range.Size ? ", and the certificate table)"
                                                              : ")");
        case TOverlayKind::AppendedData:
            return "Data appended after the image (" + SizeText(overlay.Unaccounted) +
                   " bytes at " + HexMarked(overlay.Range.Offset) + ")";
    }
    return {};
}

}  // namespace tarsik
