#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

    explicit TCachedSource(const TFileSource& file) : file_(file) {}

    std::uint64_t Size() const override { return file_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override;

private:
    struct TPage {
        std::uint64_t Start = 0;
        std::size_t Valid = 0;  // bytes the file held there; fewer than a page at its end
        std::uint64_t LastUse = 0;
        bool Loaded = false;
        std::vector<std::byte> Bytes;
    };

    const TPage& PageAt(std::uint64_t start) const;

    const TFileSource& file_;
    mutable std::array<TPage, PageCount> pages_{};
    mutable std::uint64_t clock_ = 0;
};

}  // namespace tarsik
