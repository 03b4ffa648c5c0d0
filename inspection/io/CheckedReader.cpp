#include "inspection/io/CheckedReader.h"

#include <algorithm>
#include <array>

namespace tarsik {

void TParseNotes::NoteMalformed(std::string message) {
    if (Malformed.size() < MaxMessages)
        Malformed.push_back(std::move(message));
    else
        ++Unlisted;
}

void TParseNotes::Merge(const TParseNotes& other) {
    CutShort = CutShort || other.CutShort;
    for (const std::string& message : other.Malformed) NoteMalformed(message);
    Unlisted += other.Unlisted;
}

bool TCheckedReader::Read(std::uint64_t offset, std::span<std::byte> out) const {
    if (!Holds(offset, out.size())) return false;
    if (out.empty()) return true;
    // A file that shrank since it was measured yields fewer bytes: that too is running short.
    return file_.ReadAt(offset, out) == out.size();
}

std::optional<std::vector<std::byte>> TCheckedReader::Bytes(std::uint64_t offset,
                                                            std::size_t count) const {
    // Checked before allocating, so a hostile count costs nothing.
    if (!Holds(offset, count)) return std::nullopt;
    std::vector<std::byte> bytes(count);
    if (!Read(offset, bytes)) return std::nullopt;
    return bytes;
}

std::optional<std::uint64_t> TCheckedReader::Little(std::uint64_t offset, std::size_t width) const {
    std::array<std::byte, 8> raw{};
    if (!Read(offset, std::span(raw).first(width))) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = (value << 8) | std::to_integer<std::uint64_t>(raw[i]);
    return value;
}

std::optional<std::uint8_t> TCheckedReader::U8(std::uint64_t offset) const {
    const auto value = Little(offset, 1);
    if (!value) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}
std::optional<std::uint16_t> TCheckedReader::U16(std::uint64_t offset) const {
    const auto value = Little(offset, 2);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}
std::optional<std::uint32_t> TCheckedReader::U32(std::uint64_t offset) const {
    const auto value = Little(offset, 4);
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}
std::optional<std::uint64_t> TCheckedReader::U64(std::uint64_t offset) const {
    return Little(offset, 8);
}

TBoundedString TCheckedReader::AsciiZ(std::uint64_t offset, std::size_t maxLength) const {
    TBoundedString result;
    // Read in small chunks: names are short, and a cap of megabytes must not cost megabytes.
    std::array<std::byte, 64> chunk{};
    std::uint64_t at = offset;
    while (true) {
        if (at >= size_) {
            result.End = TStringEnd::FileEnded;
            return result;
        }
        // One byte past the cap may still be the terminator.
        const std::size_t left = maxLength - result.Text.size();
        // Never more than the chunk, so it fits size_t on a 32-bit target too.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
            {chunk.size(), size_ - at, left < chunk.size() ? left + 1 : chunk.size()}));
        const std::size_t got = file_.ReadAt(at, std::span(chunk).first(wanted));
        if (got == 0) {
            result.End = TStringEnd::FileEnded;
            return result;
        }
        for (std::size_t i = 0; i < got; ++i) {
            const auto c = std::to_integer<unsigned char>(chunk[i]);
            if (c == 0) {
                result.End = TStringEnd::Terminated;
                return result;
            }
            if (result.Text.size() == maxLength) {
                result.End = TStringEnd::TooLong;
                return result;
            }
            result.Text += static_cast<char>(c);
        }
        at += got;
    }
}

}  // namespace tarsik
