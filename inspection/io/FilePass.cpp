#include "inspection/io/FilePass.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tarsik {

bool ReadEveryByte(const TFileSource& file, std::size_t blockSize,
                   const std::function<void(std::span<const std::byte>)>& consume) {
    const std::uint64_t size = file.Size();
    std::vector<std::byte> block(std::max<std::size_t>(
        1, static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, size))));
    std::uint64_t offset = 0;
    while (offset < size) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - offset));
        const std::size_t got = file.ReadAt(offset, std::span(block).first(want));
        if (got == 0) return false;
        consume(std::span<const std::byte>(block).first(got));
        offset += got;
    }
    std::array<std::byte, 1> past{};
    return file.ReadAt(size, past) == 0;
}

}  // namespace tarsik
