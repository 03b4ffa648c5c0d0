#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarsik {

// The inspected file as the core sees it: its size and a positioned read. Every byte the core takes
// from a file comes through ReadAt, so a hostile file can never make it read out of bounds.
class TFileSource {
public:
    virtual ~TFileSource() = default;

    virtual std::uint64_t Size() const = 0;

    // Copies up to out.size() bytes found at offset into out and returns how many it copied: fewer,
    // or none, near or past the end of the file. Bytes of out past that count are left untouched.
    // Raises EFileReadError when the read fails for any other reason.
    virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const = 0;
};

// A file held in memory (a mapped view, a test fixture, a fuzzer's input).
class TMemorySource final : public TFileSource {
public:
    explicit TMemorySource(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override;

private:
    std::span<const std::byte> bytes_;
};

// Fills out with the bytes at offset; whatever the file does not hold reads as zero. A failed read
// raises EFileReadError, as ReadAt does.
void ReadZeroFilled(const TFileSource& file, std::uint64_t offset, std::span<std::byte> out);

}  // namespace tarsik
