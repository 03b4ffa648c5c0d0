#include "inspection/image/Checksum.h"

#include <array>
#include <vector>

#include "inspection/io/ByteReader.h"

namespace tarsik {

void TPeChecksum::Add(std::span<const std::byte> bytes) {
    for (const std::byte b : bytes) {
        const std::uint64_t at = position_++;
        if (at >= checksumAt_ && at - checksumAt_ < 4) continue;
        const std::uint64_t value = std::to_integer<std::uint8_t>(b);
        // Bytes at even offsets are a word's low half; odd ones its high half.
        sum_ += (at & 1) ? value << 8 : value;
    }
    // Folding keeps the sum from ever overflowing, whatever the file's size.
    if (sum_ > 0xFFFFFFFFull) sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
}

std::uint32_t TPeChecksum::Result() const {
    std::uint64_t sum = sum_;
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + position_);
}

std::optional<std::uint64_t> ChecksumOffset(const TFileSource& file) {
    std::array<std::byte, 4> raw{};
    if (file.ReadAt(60, raw) != raw.size()) return std::nullopt;
    const auto lfanew = static_cast<std::int32_t>(ByteReader(raw).U32(0));
    if (lfanew < 0) return std::nullopt;
    const std::uint64_t at = static_cast<std::uint64_t>(lfanew) + 88;
    if (at + 4 > file.Size()) return std::nullopt;
    return at;
}

std::uint32_t ComputePeChecksum(const TFileSource& file, std::uint64_t checksumOffset) {
    TPeChecksum checksum(checksumOffset);
    std::vector<std::byte> piece(64 * 1024);
    for (std::uint64_t at = 0; at < file.Size();) {
        const std::size_t got = file.ReadAt(at, piece);
        if (got == 0) break;
        checksum.Add(std::span(piece).first(got));
        at += got;
    }
    return checksum.Result();
}

}  // namespace tarsik
