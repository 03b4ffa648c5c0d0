#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "inspection/image/ImageReport.h"
#include "inspection/text/DisplayForms.h"

namespace tarsik {

using TByteCounts = std::array<std::uint64_t, 256>;

// Shannon entropy in bits per byte, 0 to 8; 0 for no bytes at all.
double ShannonEntropy(const TByteCounts& counts);

// At or above this, a section's bytes look compressed or encrypted.
inline constexpr double PackedEntropy = 7.2;
// Given on the entropy as shown (RoundedEntropy).
bool LikelyPacked(double entropy);

struct TEntropies {
    double File = 0;
    // One per section row: none for a section with no raw data inside the file.
    std::vector<std::optional<double>> Sections;
};

// Entropy of the whole file and of each section's raw data, from one pass over the file's bytes
// in order. Each byte is counted once however many sections overlap it: a section's counts are
// the file's running counts at its end less those at its start.
class TEntropyScan {
public:
    TEntropyScan(std::span<const TSectionRow> sections, std::uint64_t fileSize);

    // The next bytes of the file, in order from offset 0.
    void Add(std::span<const std::byte> bytes);
    std::uint64_t Position() const { return position_; }

    // Complete once all the file's bytes were added; sections not reached yet have none.
    TEntropies Result() const;

private:
    struct TEvent {
        std::uint64_t At;
        bool IsEnd;
        std::uint32_t Section;
    };
    // A section holds at most 0xFFFFFFFF bytes, so its counts are exact modulo 2^32 and the
    // snapshot costs a quarter of the running counts.
    struct TSnapshot {
        std::uint32_t Users = 0;
        std::array<std::uint32_t, 256> Counts{};
    };

    void EventsAtPosition();

    std::uint64_t position_ = 0;
    TByteCounts counts_{};
    std::vector<TEvent> events_;  // by offset, ends first
    std::size_t nextEvent_ = 0;
    std::vector<std::uint64_t> starts_;              // each section's clipped start
    std::map<std::uint64_t, TSnapshot> openStarts_;  // counts at starts of sections still open
    std::vector<std::optional<double>> sections_;
};

}  // namespace tarsik
