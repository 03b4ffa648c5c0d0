#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "inspection/image/ImageContext.h"
#include "inspection/io/CheckedReader.h"
#include "inspection/io/ReadResult.h"

namespace tarsik {

// The TLS directory; its addresses are virtual addresses (image base included), 64 bits wide in a
// PE32+ image.
struct TTlsDirectory {
    std::uint64_t StartAddressOfRawData = 0;
    std::uint64_t EndAddressOfRawData = 0;
    std::uint64_t AddressOfIndex = 0;
    std::uint64_t AddressOfCallBacks = 0;
    std::uint32_t SizeOfZeroFill = 0;
    std::uint32_t Characteristics = 0;
    bool Is64Bit = false;
    // The callbacks the loader calls before the entry point, up to the zero that ends the list.
    // Where the list does not end at a zero (the cap came first, or the file or the image ended),
    // the reader's notes say it is cut short.
    std::vector<std::uint64_t> Callbacks;  // at most MaxTlsCallbacks
};

inline constexpr std::size_t MaxTlsCallbacks = 256;

// None when the image has no TLS directory, or the file does not hold it (which is noted).
TRead<TTlsDirectory> ReadTlsDirectory(const TImageContext& image);

}  // namespace tarsik
