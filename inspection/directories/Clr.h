#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspection/image/DataDirectories.h"
#include "inspection/image/ImageContext.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/ReadResult.h"

namespace tarsik {

// The runtime header's flags (COMIMAGE_FLAGS_*).
enum TClrFlag : std::uint32_t {
    ClrIlOnly = 0x1,
    Clr32BitRequired = 0x2,
    ClrIlLibrary = 0x4,
    ClrStrongNameSigned = 0x8,
    ClrNativeEntryPoint = 0x10,
    ClrTrackDebugData = 0x10000,
    Clr32BitPreferred = 0x20000,
};

struct TClrStream {
    std::string Name;          // "#~", "#Strings", "#US", "#GUID", "#Blob", ...
    std::uint32_t Offset = 0;  // from the metadata root
    std::uint32_t Size = 0;

    bool operator==(const TClrStream&) const = default;
};

// The metadata root ("BSJB") the runtime header points at.
struct TClrMetadata {
    std::uint16_t MajorVersion = 0;
    std::uint16_t MinorVersion = 0;
    std::string Version;              // "v4.0.30319": as the file holds it, up to its first zero
    std::vector<TClrStream> Streams;  // at most MaxClrStreams
};

// The .NET runtime header (COR20) of an assembly.
struct TClrHeader {
    std::uint32_t HeaderSize = 0;  // cb
    std::uint16_t MajorRuntimeVersion = 0;
    std::uint16_t MinorRuntimeVersion = 0;
    TDirectoryEntry MetaData;
    std::uint32_t Flags = 0;
    // A metadata token, or an RVA with ClrNativeEntryPoint.
    std::uint32_t EntryPoint = 0;
    TDirectoryEntry Resources;
    TDirectoryEntry StrongNameSignature;
    // None when the metadata root is missing, lies outside the file or lacks its mark.
    std::optional<TClrMetadata> Metadata;
};

inline constexpr std::size_t MaxClrStreams = 64;
inline constexpr std::size_t MaxClrVersionLength = 255;

// None when the image has no runtime header (data directory 14) or the file does not hold it.
TRead<TClrHeader> ReadClrHeader(const TImageContext& image);

}  // namespace tarsik
