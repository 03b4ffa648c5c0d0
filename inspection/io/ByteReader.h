#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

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
        return static_cast<std::uint16_t>(Little(offset, 2));
    }
    std::uint32_t U32(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(Little(offset, 4));
    }
    std::uint64_t U64(std::uint64_t offset) const { return Little(offset, 8); }

private:
    // One check for a field that lies whole inside, which then reads as a single load; byte by
    // byte, each past the end a zero, for one that does not.
    std::uint64_t Little(std::uint64_t offset, std::size_t width) const {
        std::uint64_t value = 0;
        if (offset < bytes_.size() && bytes_.size() - static_cast<std::size_t>(offset) >= width) {
            const std::byte* const at = bytes_.data() + static_cast<std::size_t>(offset);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(&value, at, width);
            } else {
                for (std::size_t i = 0; i < width; ++i)
                    value |= std::uint64_t{std::to_integer<std::uint8_t>(at[i])} << (8 * i);
            }
            return value;
        }
        for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{U8(offset + i)} << (8 * i);
        return value;
    }

    std::span<const std::byte> bytes_;
};

// Bytes taken as 8-bit text, as the file holds them.
inline std::string_view TextOf(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tarsik
