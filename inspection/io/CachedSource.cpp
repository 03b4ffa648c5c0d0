#include "inspection/io/CachedSource.h"

#include <algorithm>
#include <cstring>

namespace tarsik {

const TCachedSource::TPage& TCachedSource::PageAt(std::uint64_t start) const {
    ++clock_;
    if (last_ && last_->Loaded && last_->Start == start) {
        last_->LastUse = clock_;
        return *last_;
    }
    return Load(start);
}

const TCachedSource::TPage& TCachedSource::Load(std::uint64_t start) const {
    TPage* victim = &pages_[0];
    for (TPage& page : pages_) {
        if (page.Loaded && page.Start == start) {
            page.LastUse = clock_;
            last_ = &page;
            return page;
        }
        if (!page.Loaded || (victim->Loaded && page.LastUse < victim->LastUse)) victim = &page;
    }
    if (!storage_) {
        storage_ = std::make_unique_for_overwrite<std::byte[]>(PageCount * PageSize);
        for (std::size_t i = 0; i < PageCount; ++i) pages_[i].Bytes = storage_.get() + i * PageSize;
    }
    victim->Loaded = false;  // a read that throws leaves no half-filled page behind
    victim->Valid = file_.ReadAt(start, std::span(victim->Bytes, PageSize));
    victim->Start = start;
    victim->LastUse = clock_;
    victim->Loaded = true;
    last_ = victim;
    return *victim;
}

std::span<const std::byte> TCachedSource::Span(std::uint64_t offset, std::size_t count) const {
    const std::uint64_t size = size_;
    if (offset >= size) return {};
    count = static_cast<std::size_t>(std::min<std::uint64_t>({count, MaxSpan, size - offset}));
    const std::uint64_t start = offset / PageSize * PageSize;
    const TPage& page = PageAt(start);
    const auto into = static_cast<std::size_t>(offset - start);
    if (into >= page.Valid) return {};
    // Within the page, or to the file's end in it.
    if (count <= page.Valid - into || page.Valid < PageSize)
        return {page.Bytes + into, std::min(count, page.Valid - into)};
    if (!spanCopy_) spanCopy_ = std::make_unique_for_overwrite<std::byte[]>(MaxSpan);
    return {spanCopy_.get(), ReadAt(offset, std::span(spanCopy_.get(), count))};
}

std::size_t TCachedSource::ReadAt(std::uint64_t offset, std::span<std::byte> out) const {
    if (out.size() > PageSize) return file_.ReadAt(offset, out);
    std::size_t copied = 0;
    while (copied < out.size()) {
        const std::uint64_t at = offset + copied;
        if (at < offset) break;  // past the largest offset there is nothing to read
        const std::uint64_t start = at / PageSize * PageSize;
        const TPage& page = PageAt(start);
        const auto into = static_cast<std::size_t>(at - start);
        if (into >= page.Valid) break;
        const std::size_t count = std::min(page.Valid - into, out.size() - copied);
        std::memcpy(out.data() + copied, page.Bytes + into, count);
        copied += count;
        if (page.Valid < PageSize) break;  // the file ends in this page
    }
    return copied;
}

}  // namespace tarsik
