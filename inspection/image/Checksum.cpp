#include "inspection/image/Checksum.h"

#include <algorithm>
#include <array>
#include <vector>

#include "inspection/io/ByteReader.h"

namespace tarsik {

void TPeChecksum::Add(std::span<const std::byte> bytes) {
    // The stored checksum's bytes are stepped over, the rest summed a run at a time.
    while (!bytes.empty()) {
        if (position_ >= checksumAt_ && position_ - checksumAt_ < 4) {
            const std::size_t skip = std::min<std::size_t>(
                bytes.size(), static_cast<std::size_t>(checksumAt_ + 4 - position_));
            position_ += skip;
            bytes = bytes.subspan(skip);
            continue;
        }
        std::size_t run = bytes.size();
        if (position_ < checksumAt_)
            run = static_cast<std::size_t>(std::min<std::uint64_t>(run, checksumAt_ - position_));
        AddRun(bytes.first(run));
        bytes = bytes.subspan(run);
    }
    // Folding keeps the sum from ever overflowing, whatever the file's size.
    sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
}

void TPeChecksum::AddRun(std::span<const std::byte> bytes) {
    std::size_t i = 0;
    // Bytes at even offsets are a word's low half; odd ones its high half.
    if ((position_ & 1) != 0 && !bytes.empty()) {
        sum_ += std::uint64_t{std::to_integer<std::uint8_t>(bytes[0])} << 8;
        i = 1;
    }
    std::uint64_t sum = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += std::to_integer<std::uint32_t>(bytes[i]) |
               (std::to_integer<std::uint32_t>(bytes[i + 1]) << 8);
    if (i < bytes.size()) sum += std::to_integer<std::uint8_t>(bytes[i]);
    sum_ += sum;
    position_ += bytes.size();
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
