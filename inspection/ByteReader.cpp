#include "ByteReader.h"

#include <algorithm>
#include <cstring>

namespace tarsik {

void ByteReader::Copy(std::uint64_t offset, std::span<std::byte> out) const {
    std::fill(out.begin(), out.end(), std::byte{0});
    if (offset >= bytes_.size()) return;
    const auto count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    if (count == 0) return;  // an empty span may carry a null pointer, which memcpy must not get
    std::memcpy(out.data(), bytes_.data() + offset, static_cast<std::size_t>(count));
}

}  // namespace tarsik
