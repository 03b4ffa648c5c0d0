#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "inspection/image/AddressMap.h"
#include "inspection/image/DataDirectories.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/CachedSource.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/FileSource.h"

namespace tarsik {

struct TFileRun {
    std::uint64_t Offset = 0;
    std::size_t Size = 0;
};

// What every directory parser needs of one PE image, made once: the file through a few cached
// pages, the checked reader, the header fields, the file's directory array and the loader-true
// address map, the map built on first use (a file with many sections pays for it only when some
// reader maps an address). The file and the report must outlive it; not for use from several
// threads at once.
class TImageContext {
public:
    TImageContext(const TFileSource& file, const TImageReport& report);
    // Both are kept by reference: a temporary would be gone before the first read.
    TImageContext(const TFileSource&&, const TImageReport&) = delete;
    TImageContext(const TFileSource&, const TImageReport&&) = delete;
    TImageContext(const TFileSource&&, const TImageReport&&) = delete;

    // The file through the context's page cache: readers take many small reads of it.
    const TFileSource& File() const { return cache_; }
    bool IsPe() const { return pe_; }
    const TCheckedReader& Reader() const { return reader_; }
    const THeaderFields& Headers() const { return headers_; }
    const TAddressMap& Map() const {
        if (!map_) map_.emplace(headers_, sections_, fileSize_);
        return *map_;
    }
    // The file's directory array, read once; empty when the image is not a PE image.
    const TDataDirectories& Directories() const { return directories_; }
    // The DOS header's e_lfanew as the inspection read it (0 when the file has no DOS header).
    std::int32_t ELfanew() const { return eLfanew_; }
    // Where the NT headers begin, as the inspection found them; none when not a PE image.
    std::optional<std::uint64_t> NtOffset() const {
        return pe_ ? std::optional<std::uint64_t>(ntOffset_) : std::nullopt;
    }
    bool Is64Bit() const { return headers_.Layout() == THeaderLayout::Pe32Plus; }
    // The entry when the image is a PE image, the file holds the entry and its address is not 0.
    std::optional<TDirectoryEntry> Directory(TDirectory directory) const;

    // The file offset of size bytes at rva when the file holds them all in one run.
    std::optional<std::uint64_t> Offset(std::uint32_t rva, std::uint32_t size) const {
        return Map().MapRange(rva, size);
    }
    std::optional<std::uint32_t> U32At(std::uint32_t rva) const;
    // Up to count bytes at a file offset (at most TCachedSource::MaxSpan), fewer where the file
    // ends, served from the page cache without a copy where they lie in one page. Valid until the
    // next read through the context.
    std::span<const std::byte> Span(std::uint64_t offset, std::size_t count) const {
        return cache_.Span(offset, count);
    }

    // Where rva lies in the file and how many of count bytes from there the file holds in one
    // run; none when the RVA maps to no file offset. Reads nothing.
    std::optional<TFileRun> RunAt(std::uint32_t rva, std::uint64_t count) const;
    // Up to count bytes from rva, as far as they lie in the file in one run; none when the RVA
    // maps to no file offset. Never more than count bytes are read.
    std::optional<std::vector<std::byte>> BytesAt(std::uint32_t rva, std::size_t count) const;
    // All of out from rva when the file holds it in one run; false otherwise. For the fixed-size
    // records parsers read by the thousand, without an allocation each.
    bool ReadWhole(std::uint32_t rva, std::span<std::byte> out) const;
    // A zero-terminated 8-bit string at rva: none when the RVA maps to no file offset. One that
    // reaches its section's end is terminated there; one that reaches the end of a file that cuts
    // its section short ends as FileEnded.
    std::optional<TBoundedString> AsciiZAt(std::uint32_t rva, std::size_t maxLength) const;

private:
    TCachedSource cache_;
    bool pe_;
    std::int32_t eLfanew_;
    std::uint64_t ntOffset_;
    TCheckedReader reader_;
    THeaderFields headers_;
    TDataDirectories directories_;
    std::span<const TSectionRow> sections_;  // the report's, which outlives the context
    std::uint64_t fileSize_;
    mutable std::optional<TAddressMap> map_;
};

}  // namespace tarsik
