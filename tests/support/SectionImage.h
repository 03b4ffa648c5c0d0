#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "inspection/image/ImageContext.h"
#include "inspection/image/ImageReport.h"
#include "inspection/io/FileSource.h"
#include "tests/support/PeBuilder.h"

namespace tarsik::test {

// A PE image with one section, ".data" at RVA 0x1000 (file offset 0x400, 0x1000 bytes), whose
// content a directory test writes by RVA; the data directories point into it.
class TSectionImage {
public:
    static constexpr std::uint32_t Base = 0x1000;
    static constexpr std::uint32_t Size = 0x1000;
    static constexpr std::uint32_t RawOffset = 0x400;

    explicit TSectionImage(bool pe32Plus = false);

    TSectionImage& Directory(unsigned entry, std::uint32_t rva, std::uint32_t size);
    TSectionImage& Put16(std::uint32_t rva, std::uint16_t value);
    TSectionImage& Put32(std::uint32_t rva, std::uint32_t value);
    TSectionImage& Put64(std::uint32_t rva, std::uint64_t value);
    // The bytes, then a zero byte.
    TSectionImage& PutText(std::uint32_t rva, std::string_view text);
    TSectionImage& PutBytes(std::uint32_t rva, const std::vector<std::uint8_t>& bytes);
    TPeBuilder& Builder() { return builder_; }

    // Builds the file; the context reads it and stays valid as long as this object.
    const TImageContext& Context();
    const std::vector<std::byte>& Bytes() const { return bytes_; }

private:
    TPeBuilder builder_;
    std::vector<std::uint8_t> content_;
    std::vector<std::byte> bytes_;
    std::unique_ptr<TMemorySource> file_;
    TImageReport report_;
    std::unique_ptr<TImageContext> context_;
};

}  // namespace tarsik::test
