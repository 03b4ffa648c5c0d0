#include "inspection/image/AddressMap.h"

#include <algorithm>

namespace tarsik {

// The rules, from the PE format's documentation and what the loader is known to do:
// - FileAlignment and SectionAlignment as the optional header gives them; an alignment of 0
//   rounds nothing.
// - A section's raw data starts at PointerToRawData rounded down to 512, whatever FileAlignment
//   says, and the loader reads min(SizeOfRawData rounded up to FileAlignment, VirtualSize rounded
//   up to SectionAlignment) bytes of it; a VirtualSize of 0 stands for SizeOfRawData.
// - A section covers VirtualSize (SizeOfRawData when 0) rounded up to SectionAlignment from its
//   VirtualAddress; past its raw data it is zero-filled.
// - The headers, SizeOfHeaders rounded up to FileAlignment, map to themselves and come before any
//   section (the loader lays sections after them); then the first section in table order that
//   covers an RVA holds it.
// - With SectionAlignment below the page size (4096), FileAlignment must equal it and the file is
//   mapped as it is: every RVA below SizeOfImage is its own file offset.
namespace {
constexpr std::uint64_t PageSize = 0x1000;
constexpr std::uint64_t RawPointerGranule = 0x200;

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
    if (alignment == 0) return value;
    return (value + alignment - 1) / alignment * alignment;  // 32-bit inputs: no overflow here
}
}  // namespace

TAddressMap::TAddressMap(const THeaderFields& headers, std::span<const TSectionRow> sections,
                         std::uint64_t fileSize)
    : imageSize_(headers.SizeOfImage()), fileSize_(fileSize) {
    const std::uint64_t sectionAlignment = headers.SectionAlignment();
    const std::uint64_t fileAlignment = headers.FileAlignment();
    lowAlignment_ = sectionAlignment < PageSize;
    headersEnd_ = AlignUp(headers.SizeOfHeaders(), fileAlignment);
    extents_.reserve(sections.size());
    for (const TSectionRow& row : sections) {
        const std::uint64_t virtualSize =
            row.VirtualSize != 0 ? row.VirtualSize : row.SizeOfRawData;
        TExtent extent;
        extent.VirtualAddress = row.VirtualAddress;
        extent.VirtualSize = AlignUp(virtualSize, sectionAlignment);
        extent.RawOffset = row.PointerToRawData / RawPointerGranule * RawPointerGranule;
        extent.RawSize = std::min(AlignUp(row.SizeOfRawData, fileAlignment), extent.VirtualSize);
        extents_.push_back(extent);
    }
    // Sections are almost always in address order; only when they are not is a sorted copy made.
    const auto byAddress = [](const TExtent& a, const TExtent& b) {
        return a.VirtualAddress < b.VirtualAddress;
    };
    std::vector<TExtent> sorted;
    const std::vector<TExtent>* ordered = &extents_;
    if (!std::is_sorted(extents_.begin(), extents_.end(), byAddress)) {
        sorted = extents_;
        std::sort(sorted.begin(), sorted.end(), byAddress);
        ordered = &sorted;
    }
    linear_ = !lowAlignment_;
    for (std::size_t i = 1; i < ordered->size() && linear_; ++i)
        linear_ = (*ordered)[i - 1].VirtualAddress + (*ordered)[i - 1].VirtualSize <=
                  (*ordered)[i].VirtualAddress;
}

std::uint64_t TAddressMap::InFile(std::uint64_t offset, std::uint64_t run) const {
    return offset < fileSize_ ? std::min(run, fileSize_ - offset) : 0;
}

TMappedRva TAddressMap::Map(std::uint32_t rva) const {
    TMappedRva mapped;
    // A plain index while searching: the table is walked for every field a parser reads.
    constexpr std::size_t None = static_cast<std::size_t>(-1);
    std::size_t holder = None;
    for (std::size_t i = 0; i < extents_.size(); ++i) {
        const TExtent& e = extents_[i];
        if (rva >= e.VirtualAddress && rva - e.VirtualAddress < e.VirtualSize) {
            holder = i;
            break;
        }
    }

    if (lowAlignment_) {
        if (rva >= imageSize_ || (rva >= headersEnd_ && holder == None)) return mapped;
        mapped.Place = rva < headersEnd_ ? TRvaPlace::Headers : TRvaPlace::Section;
        if (rva >= headersEnd_) mapped.Section = holder;
        mapped.FileOffset = rva;
        mapped.Contiguous = InFile(rva, imageSize_ - rva);
        return mapped;
    }

    if (rva < headersEnd_) {
        mapped.Place = TRvaPlace::Headers;
        mapped.FileOffset = rva;
        mapped.Contiguous = InFile(rva, headersEnd_ - rva);
        return mapped;
    }
    if (holder == None) return mapped;

    const TExtent& e = extents_[holder];
    const std::uint64_t into = rva - e.VirtualAddress;
    mapped.Section = holder;
    if (into >= e.RawSize) {
        mapped.Place = TRvaPlace::ZeroFilled;
        return mapped;
    }
    mapped.Place = TRvaPlace::Section;
    mapped.FileOffset = e.RawOffset + into;
    mapped.Contiguous = InFile(mapped.FileOffset, e.RawSize - into);
    return mapped;
}

std::optional<std::uint64_t> TAddressMap::MapRange(std::uint32_t rva, std::uint32_t size) const {
    const TMappedRva mapped = Map(rva);
    const bool inFile = mapped.Place == TRvaPlace::Headers || mapped.Place == TRvaPlace::Section;
    // An empty range still needs its place inside the file: past the end there is nothing to read.
    if (!inFile || mapped.Contiguous < size || mapped.FileOffset > fileSize_) return std::nullopt;
    return mapped.FileOffset;
}

}  // namespace tarsik
