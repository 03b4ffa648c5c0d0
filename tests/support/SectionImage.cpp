#include "tests/support/SectionImage.h"

namespace tarsik::test {

TSectionImage::TSectionImage(bool pe32Plus) : content_(Size, 0) {
    if (pe32Plus) builder_.Pe32Plus();
    builder_.Field32(56, 0x1000).Field32(60, 0x200).Field32(84, 0x400).Field32(80, 0x3000);
    builder_.Section(".data", Base, Size, RawOffset, Size);
}

TSectionImage& TSectionImage::Directory(unsigned entry, std::uint32_t rva, std::uint32_t size) {
    builder_.Directory(entry, rva, size);
    return *this;
}

TSectionImage& TSectionImage::PutBytes(std::uint32_t rva, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) content_.at(rva - Base + i) = bytes[i];
    return *this;
}

namespace {
std::vector<std::uint8_t> Little(std::uint64_t value, std::size_t width) {
    std::vector<std::uint8_t> bytes(width);
    for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}
}  // namespace

TSectionImage& TSectionImage::Put16(std::uint32_t rva, std::uint16_t value) {
    return PutBytes(rva, Little(value, 2));
}
TSectionImage& TSectionImage::Put32(std::uint32_t rva, std::uint32_t value) {
    return PutBytes(rva, Little(value, 4));
}
TSectionImage& TSectionImage::Put64(std::uint32_t rva, std::uint64_t value) {
    return PutBytes(rva, Little(value, 8));
}
TSectionImage& TSectionImage::PutText(std::uint32_t rva, std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return PutBytes(rva, bytes);
}

const TImageContext& TSectionImage::Context() {
    builder_.BytesAt(RawOffset, content_);
    bytes_ = builder_.Build();
    file_ = std::make_unique<TMemorySource>(bytes_);
    report_ = InspectImage(*file_);
    context_ = std::make_unique<TImageContext>(*file_, report_);
    return *context_;
}

}  // namespace tarsik::test
