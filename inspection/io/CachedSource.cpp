#include "inspection/io/CachedSource.h"

#include <algorithm>
#include <cstring>

namespace tarsik {

const TCachedSource::TPage& TCachedSource::PageAt(std::uint64_t start) const {
    ++clock_;
    TPage* victim = &pages_[0];
    for (TPage& page : pages_) {
        if (page.Loaded && page.Start == start) {
            page.LastUse = clock_;
            return page;
        }
        if (!page.Loaded || (victim->Loaded && page.LastUse < victim->LastUse)) victim = &page;
    }
    victim->Bytes.resize(PageSize);
    victim->Loaded = false;  // a read that throws leaves no half-filled page behind
    victim->Valid = file_.ReadAt(start, victim->Bytes);
    victim->Start = start;
    victim->LastUse = clock_;
    victim->Loaded = true;
    return *victim;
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
        std::memcpy(out.data() + copied, page.Bytes.data() + into, count);
        copied += count;
        if (page.Valid < PageSize) break;  // the file ends in this page
    }
    return copied;
}

}  // namespace tarsik
