#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarsik {

// The one place where little-endian fields are taken from bytes. Offsets past the end read as
// zero, and the bounds check is written so that it cannot overflow.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::size_t Size() const { return bytes_.size(); }
    std::uint8_t U8(std::uint64_t offset) const {
        // Checked against the size first, so the index fits size_t on a 32-bit target too.
        return offset < bytes_.size()
                   ? std::to_integer<std::uint8_t>(bytes_[static_cast<std::size_t>(offset)])
                   : 0;
    }
    std::uint16_t U16(std::uint64_t offset) const {
        return static_cast<std::uint16_t>(U8(offset) | (U8(offset + 1) << 8));
    }
    std::uint32_t U32(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(U16(offset)) |
               (static_cast<std::uint32_t>(U16(offset + 2)) << 16);
    }
    std::uint64_t U64(std::uint64_t offset) const {
        return static_cast<std::uint64_t>(U32(offset)) |
               (static_cast<std::uint64_t>(U32(offset + 4)) << 32);
    }

private:
    std::span<const std::byte> bytes_;
};

}  // namespace tarsik
