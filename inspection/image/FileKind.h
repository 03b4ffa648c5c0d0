#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "inspection/image/DataDirectories.h"
#include "inspection/image/ImageReport.h"
#include "inspection/image/RawData.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

enum class TFileKind {
    NotPe,
    Executable,
    Dll,
    Driver,
    NativeProgram,  // Native subsystem, not a driver (smss.exe and its kind)
    EfiApplication,
    EfiBootServiceDriver,
    EfiRuntimeDriver,
    EfiRom,
};

struct TFileClass {
    TFileKind Kind = TFileKind::NotPe;
    bool DotNet = false;  // a .NET assembly: the CLR header's directory is set
    bool Is64Bit = false;
};

// What the file is, from its headers: EFI images by their subsystem, drivers by the Native
// subsystem with the WDM flag or an import of the kernel (importsKernel), DLLs by their flag;
// a .NET assembly by its CLR header's directory (hasClrDirectory: entry 14 lies past the header
// block in a PE32+ image, so the caller reads it from the file's array).
TFileClass ClassifyFile(const TImageReport& report, bool importsKernel, bool hasClrDirectory);

// Whether a module name is one a kernel-mode driver imports ("ntoskrnl.exe", "hal.dll", ...).
bool IsKernelModule(std::string_view moduleName);

// "Executable", "DLL", "Driver", "EFI application", ... and " (.NET assembly)" where it is one.
std::string FileKindText(const TFileClass& kind);
// The short word the main window shows beside the subsystem: "DLL", "driver" or empty.
std::string_view FileKindWord(TFileKind kind);

// What lies past the image's end, in words.
enum class TOverlayKind {
    None,
    CertificateTable,  // exactly the certificate table
    SymbolTable,       // the COFF symbol table and its strings (and the certificate table, if any)
    InstallerPayload,  // an installer's data (with or without a certificate table after it)
    AppendedData,      // data appended after the image that is not the certificate table
};

struct TOverlay {
    TOverlayKind Kind = TOverlayKind::None;
    TByteRange Range;  // the whole overlay
    // Its bytes that neither the certificate table nor the COFF symbol table covers.
    std::uint64_t Unaccounted = 0;
};

// The overlay said in words: the certificate directory's bytes (a file offset and size, from the
// file's directory array) and the COFF symbol table that unstripped MinGW and gnu-efi images keep
// are taken out of it; what is left is an installer's payload when isInstaller, appended data else.
TOverlay DescribeOverlay(const TFileSource& file, const TImageReport& report,
                         const TDataDirectories& directories, bool isInstaller);
std::string OverlayText(const TOverlay& overlay);

}  // namespace tarsik
