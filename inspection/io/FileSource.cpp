#include "inspection/io/FileSource.h"

#include <algorithm>
#include <cstring>

namespace tarsik {

std::size_t TMemorySource::ReadAt(std::uint64_t offset, std::span<std::byte> out) const {
    if (offset >= bytes_.size()) return 0;
    const auto count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
    // An empty span may carry a null pointer, which memcpy must not be given even for no bytes.
    if (count == 0) return 0;
    std::memcpy(out.data(), bytes_.data() + offset, static_cast<std::size_t>(count));
    return static_cast<std::size_t>(count);
}

void ReadZeroFilled(const TFileSource& file, std::uint64_t offset, std::span<std::byte> out) {
    std::fill(out.begin(), out.end(), std::byte{0});
    file.ReadAt(offset, out);  // whatever it does not copy stays zero
}

}  // namespace tarsik
