#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "inspection/image/AddressMap.h"
#include "inspection/image/DataDirectories.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

// What every directory parser needs of one PE image, made once: the checked reader, the header
// fields, the file's directory array and the loader-true address map. The file and the report
// must outlive it.
class TImageContext {
public:
    TImageContext(const TFileSource& file, const TImageReport& report);

    const TCheckedReader& Reader() const { return reader_; }
    const THeaderFields& Headers() const { return headers_; }
    const TAddressMap& Map() const { return map_; }
    // The entry when the image is a PE image, the file holds the entry and its address is not 0.
    std::optional<TDirectoryEntry> Directory(TDirectory directory) const;

    // Up to count bytes from rva, as far as they lie in the file in one run; none when the RVA
    // maps to no file offset. Never more than count bytes are read.
    std::optional<std::vector<std::byte>> BytesAt(std::uint32_t rva, std::size_t count) const;
    // A zero-terminated 8-bit string at rva: none when the RVA maps to no file offset.
    std::optional<TBoundedString> AsciiZAt(std::uint32_t rva, std::size_t maxLength) const;

private:
    bool pe_;
    TCheckedReader reader_;
    THeaderFields headers_;
    TDataDirectories directories_;
    TAddressMap map_;
};

}  // namespace tarsik
