#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "inspection/image/ImageReport.h"

namespace tarsik {

// Where an RVA lies.
enum class TRvaPlace {
    Headers,     // below the headers' size: the file offset is the RVA itself
    Section,     // in a section's raw data
    ZeroFilled,  // in a section's virtual extent past its raw data: the loader fills it with zeros
    NoSection,   // in no section and not in the headers
};

struct TMappedRva {
    TRvaPlace Place = TRvaPlace::NoSection;
    std::uint64_t FileOffset = 0;        // meaningful for Headers and Section
    std::uint64_t Contiguous = 0;        // bytes from FileOffset that lie in the file in one run
    std::optional<std::size_t> Section;  // the row that holds the RVA (also for ZeroFilled)
    // Whether Contiguous stops at the end of the file before the place the RVA lies in ends: a
    // string running to there is cut short, not ended by the loader's zeros.
    bool CutByFileEnd = false;

    bool operator==(const TMappedRva&) const = default;
};

// RVAs mapped to file offsets as the Windows loader lays the image out, for the directory
// parsers. The main window's entry point keeps its own rule (InspectImage).
class TAddressMap {
public:
    TAddressMap(const THeaderFields& headers, std::span<const TSectionRow> sections,
                std::uint64_t fileSize);

    TMappedRva Map(std::uint32_t rva) const;
    // The file offset of size bytes from rva when the file holds all of them in one run.
    std::optional<std::uint64_t> MapRange(std::uint32_t rva, std::uint32_t size) const;

    // Below the page size the loader maps the file as it is: offsets equal RVAs.
    bool LowAlignment() const { return lowAlignment_; }
    // Whether every RVA less than Contiguous bytes past a mapped one maps to as many bytes past
    // its file offset, so that a reader may walk a run without mapping each address. Not so when
    // sections overlap (the first that holds an address wins) or at low alignment (a run there
    // may span a gap between sections).
    bool RunsAreLinear() const { return linear_; }

private:
    struct TExtent {
        std::uint64_t VirtualAddress;
        std::uint64_t VirtualSize;  // rounded up to SectionAlignment
        std::uint64_t RawOffset;    // rounded down to 512
        std::uint64_t RawSize;      // what the loader reads from the file
    };

    // A stretch of addresses and the section that holds all of it: the first in table order of
    // those that cover it. Disjoint, in address order, so that a lookup is a binary search.
    struct TOwned {
        std::uint64_t Start;
        std::uint64_t End;
        std::size_t Section;
    };

    std::uint64_t InFile(std::uint64_t offset, std::uint64_t run, bool& cut) const;
    void BuildOwners();
    // The index of the extent that holds rva, or extents_.size() when none does.
    std::size_t Holder(std::uint32_t rva) const;

    std::vector<TExtent> extents_;
    std::vector<TOwned> owners_;
    std::uint64_t headersEnd_ = 0;
    std::uint64_t imageSize_ = 0;
    std::uint64_t fileSize_ = 0;
    bool lowAlignment_ = false;
    bool linear_ = false;
};

}  // namespace tarsik
