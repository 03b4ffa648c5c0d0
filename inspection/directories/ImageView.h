#pragma once

#include <cstdint>
#include <optional>

#include "inspection/image/AddressMap.h"
#include "inspection/image/DataDirectories.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

// A PE image as the directory parsers read it: its data directories, its RVAs mapped to file
// offsets as the loader maps them, and the checked reader underneath.
class TImageView {
public:
    TImageView(const TFileSource& file, const TImageReport& report);

    const TCheckedReader& Reader() const { return reader_; }
    const TAddressMap& Map() const { return map_; }
    const THeaderFields& Headers() const { return headers_; }
    // The directory's entry when the image has one with a non-zero address.
    std::optional<TDirectoryEntry> Directory(TDirectory which) const;
    bool Is64Bit() const { return headers_.Layout() == THeaderLayout::Pe32Plus; }

    // The file offset of size bytes at rva when the file holds them all in one run.
    std::optional<std::uint64_t> Offset(std::uint32_t rva, std::uint32_t size) const {
        return map_.MapRange(rva, size);
    }
    std::optional<std::uint32_t> U32At(std::uint32_t rva) const;

private:
    TCheckedReader reader_;
    THeaderFields headers_;
    TAddressMap map_;
    TDataDirectories directories_;
};

}  // namespace tarsik
