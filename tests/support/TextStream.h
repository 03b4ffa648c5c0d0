#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "inspection/signatures/Signatures.h"

namespace tarsik::test {

// A database held in memory, handed out at most chunk bytes per read so that lines, CR LF pairs
// and Ctrl-Z marks can be made to fall across read boundaries.
class TTextStream final : public TDatabaseFile {
public:
    explicit TTextStream(std::string text, std::size_t chunk = SIZE_MAX)
        : text_(std::move(text)), chunk_(chunk) {}

    std::size_t Read(std::span<std::byte> out) override {
        const std::size_t n = std::min({out.size(), chunk_, text_.size() - at_});
        std::memcpy(out.data(), text_.data() + at_, n);
        at_ += n;
        return n;
    }

    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override {
        if (offset >= text_.size()) return 0;
        const std::size_t n = std::min(out.size(), text_.size() - static_cast<std::size_t>(offset));
        std::memcpy(out.data(), text_.data() + offset, n);
        return n;
    }

private:
    std::string text_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

}  // namespace tarsik::test
