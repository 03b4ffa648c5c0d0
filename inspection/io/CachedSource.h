#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "inspection/io/FileSource.h"

namespace tarsik {

// A file read through a few pages kept in memory. The directory readers take their tables a field
// at a time; straight from the file every field would be a system call of its own. Memory stays
// the same whatever the file's size, and a read larger than a page goes to the file directly.
// Not for use from several threads at once.
class TCachedSource final : public TFileSource {
public:
    static constexpr std::size_t PageSize = 4096;
    static constexpr std::size_t PageCount = 16;

    explicit TCachedSource(const TFileSource& file) : file_(file), size_(file.Size()) {}
    // The file is kept by reference: a temporary would be gone before the first read.
    TCachedSource(const TFileSource&&) = delete;
    TCachedSource(const TCachedSource&) = delete;
    TCachedSource& operator=(const TCachedSource&) = delete;

    std::uint64_t Size() const override { return file_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override;

    // Up to count bytes at offset (at most MaxSpan), fewer where the file ends: a view into the
    // page that holds them, or into a copy where they cross into the next page. Valid until the
    // next read through this source.
    static constexpr std::size_t MaxSpan = PageSize;
    std::span<const std::byte> Span(std::uint64_t offset, std::size_t count) const;

private:
    struct TPage {
        std::uint64_t Start = 0;
        std::size_t Valid = 0;  // bytes the file held there; fewer than a page at its end
        std::uint64_t LastUse = 0;
        bool Loaded = false;
        std::byte* Bytes = nullptr;  // PageSize bytes of storage_
    };

    const TPage& PageAt(std::uint64_t start) const;
    const TPage& Load(std::uint64_t start) const;

    const TFileSource& file_;
    std::uint64_t size_;  // as it was when opened, to which spans are clipped
    mutable std::array<TPage, PageCount> pages_{};
    // Every page's bytes in one block, taken at the first read and never cleared: only what a read
    // filled is ever copied out.
    mutable std::unique_ptr<std::byte[]> storage_;
    mutable std::unique_ptr<std::byte[]> spanCopy_;  // MaxSpan bytes, for spans across two pages
    mutable TPage* last_ = nullptr;  // tables are read field after field from the same page
    mutable std::uint64_t clock_ = 0;
};

}  // namespace tarsik
