#include "inspection/image/AddressMap.h"

#include <algorithm>
#include <set>
#include <utility>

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
    BuildOwners();
}

void TAddressMap::BuildOwners() {
    // A sweep over where extents start and end, keeping the extents that cover the stretch
    // between two such places; the lowest row among them holds it. O(n log n) once, so that a
    // table of 65,535 sections costs a lookup no more than a table of four.
    struct TEvent {
        std::uint64_t At;
        bool Starts;
        std::size_t Section;
    };
    std::vector<TEvent> events;
    events.reserve(2 * extents_.size());
    for (std::size_t i = 0; i < extents_.size(); ++i) {
        const TExtent& e = extents_[i];
        if (e.VirtualSize == 0) continue;  // covers nothing
        events.push_back({e.VirtualAddress, true, i});
        events.push_back({e.VirtualAddress + e.VirtualSize, false, i});
    }
    std::sort(events.begin(), events.end(),
              [](const TEvent& a, const TEvent& b) { return a.At < b.At; });
    std::set<std::size_t> covering;
    for (std::size_t i = 0; i < events.size();) {
        const std::uint64_t at = events[i].At;
        for (; i < events.size() && events[i].At == at; ++i) {
            if (events[i].Starts)
                covering.insert(events[i].Section);
            else
                covering.erase(events[i].Section);
        }
        if (covering.empty() || i == events.size()) continue;
        const std::size_t section = *covering.begin();
        const std::uint64_t end = events[i].At;
        if (!owners_.empty() && owners_.back().End == at && owners_.back().Section == section)
            owners_.back().End = end;
        else
            owners_.push_back({at, end, section});
    }
}

std::size_t TAddressMap::Holder(std::uint32_t rva) const {
    const auto after = std::upper_bound(
        owners_.begin(), owners_.end(), std::uint64_t{rva},
        [](std::uint64_t value, const TOwned& owned) { return value < owned.Start; });
    if (after == owners_.begin()) return extents_.size();
    const TOwned& owned = *std::prev(after);
    return rva < owned.End ? owned.Section : extents_.size();
}

std::uint64_t TAddressMap::InFile(std::uint64_t offset, std::uint64_t run, bool& cut) const {
    const std::uint64_t inFile = offset < fileSize_ ? std::min(run, fileSize_ - offset) : 0;
    cut = inFile < run;
    return inFile;
}

TMappedRva TAddressMap::Map(std::uint32_t rva) const {
    TMappedRva mapped;
    // The headers first: below their end no section is looked up.
    if (lowAlignment_) {
        if (rva >= imageSize_) return mapped;
        if (rva >= headersEnd_) {
            const std::size_t holder = Holder(rva);
            if (holder == extents_.size()) return mapped;
            mapped.Section = holder;
        }
        mapped.Place = rva < headersEnd_ ? TRvaPlace::Headers : TRvaPlace::Section;
        mapped.FileOffset = rva;
        mapped.Contiguous = InFile(rva, imageSize_ - rva, mapped.CutByFileEnd);
        return mapped;
    }

    if (rva < headersEnd_) {
        mapped.Place = TRvaPlace::Headers;
        mapped.FileOffset = rva;
        mapped.Contiguous = InFile(rva, headersEnd_ - rva, mapped.CutByFileEnd);
        return mapped;
    }
    const std::size_t holder = Holder(rva);
    if (holder == extents_.size()) return mapped;

    const TExtent& e = extents_[holder];
    const std::uint64_t into = rva - e.VirtualAddress;
    mapped.Section = holder;
    if (into >= e.RawSize) {
        mapped.Place = TRvaPlace::ZeroFilled;
        return mapped;
    }
    mapped.Place = TRvaPlace::Section;
    mapped.FileOffset = e.RawOffset + into;
    mapped.Contiguous = InFile(mapped.FileOffset, e.RawSize - into, mapped.CutByFileEnd);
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
