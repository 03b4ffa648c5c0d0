#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "inspection/io/FileSource.h"

namespace tarsik {

// The optional header's CheckSum as the loader computes it for drivers and system DLLs: the file's
// 16-bit words summed with end-around carry, the stored checksum's own four bytes counted as
// zero, plus the file's size. Fed the file's bytes in order, in pieces of any size, so that it can
// ride on the one pass over the file that the digests make.
class TPeChecksum {
public:
    // checksumOffset: where the stored CheckSum lies in the file (e_lfanew + 88).
    explicit TPeChecksum(std::uint64_t checksumOffset) : checksumAt_(checksumOffset) {}

    void Add(std::span<const std::byte> bytes);
    std::uint64_t Position() const { return position_; }
    // The checksum of the bytes added so far, taken as the whole file.
    std::uint32_t Result() const;

private:
    void AddRun(std::span<const std::byte> bytes);

    std::uint64_t checksumAt_;
    std::uint64_t position_ = 0;
    std::uint64_t sum_ = 0;
};

// Where the CheckSum field lies: e_lfanew + 88; none when e_lfanew is negative or the field would
// lie past the end of the file.
std::optional<std::uint64_t> ChecksumOffset(const TFileSource& file);

// The checksum of the whole file, read once in 64 KB pieces.
std::uint32_t ComputePeChecksum(const TFileSource& file, std::uint64_t checksumOffset);

}  // namespace tarsik
