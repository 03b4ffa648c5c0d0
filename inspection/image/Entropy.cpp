#include "inspection/image/Entropy.h"

#include <algorithm>
#include <cmath>

#include "inspection/image/RawData.h"

namespace tarsik {

namespace {

template <typename TCount>
double EntropyOf(const std::array<TCount, 256>& counts) {
    std::uint64_t total = 0;
    for (const TCount c : counts) total += c;
    if (total == 0) return 0;
    double entropy = 0;
    const auto all = static_cast<double>(total);
    for (const TCount c : counts) {
        if (c == 0) continue;
        const double p = static_cast<double>(c) / all;
        entropy -= p * std::log2(p);
    }
    return std::clamp(entropy, 0.0, 8.0);
}

// Four tables, so that a run of equal bytes does not wait on one counter's previous increment.
void CountBytes(std::span<const std::byte> bytes, TByteCounts& counts) {
    constexpr std::size_t Small = 4096;
    if (bytes.size() < Small) {
        for (const std::byte b : bytes) ++counts[std::to_integer<std::uint8_t>(b)];
        return;
    }
    // 32-bit partial counts, flushed before they could overflow.
    constexpr std::size_t Chunk = std::size_t{1} << 30;
    while (!bytes.empty()) {
        const std::span<const std::byte> part = bytes.first(std::min(bytes.size(), Chunk));
        bytes = bytes.subspan(part.size());
        std::array<std::array<std::uint32_t, 256>, 4> tables{};
        const std::size_t quads = part.size() / 4 * 4;
        for (std::size_t i = 0; i < quads; i += 4) {
            ++tables[0][std::to_integer<std::uint8_t>(part[i])];
            ++tables[1][std::to_integer<std::uint8_t>(part[i + 1])];
            ++tables[2][std::to_integer<std::uint8_t>(part[i + 2])];
            ++tables[3][std::to_integer<std::uint8_t>(part[i + 3])];
        }
        for (std::size_t i = quads; i < part.size(); ++i)
            ++tables[0][std::to_integer<std::uint8_t>(part[i])];
        for (std::size_t v = 0; v < 256; ++v)
            counts[v] += std::uint64_t{tables[0][v]} + tables[1][v] + tables[2][v] + tables[3][v];
    }
}

}  // namespace

double ShannonEntropy(const TByteCounts& counts) { return EntropyOf(counts); }

bool LikelyPacked(double entropy) { return RoundedEntropy(entropy) >= PackedEntropy; }

TEntropyScan::TEntropyScan(std::span<const TSectionRow> sections, std::uint64_t fileSize)
    : starts_(sections.size()), sections_(sections.size()) {
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::optional<TByteRange> range = SectionRawData(sections[i], fileSize);
        if (!range) continue;
        const auto index = static_cast<std::uint32_t>(i);
        starts_[i] = range->Offset;
        events_.push_back({range->Offset, false, index});
        events_.push_back({range->Offset + range->Size, true, index});
    }
    std::sort(events_.begin(), events_.end(), [](const TEvent& a, const TEvent& b) {
        return a.At != b.At ? a.At < b.At : a.IsEnd > b.IsEnd;
    });
    EventsAtPosition();
}

void TEntropyScan::Add(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        std::size_t take = bytes.size();
        if (nextEvent_ < events_.size())
            take = static_cast<std::size_t>(
                std::min<std::uint64_t>(take, events_[nextEvent_].At - position_));
        CountBytes(bytes.first(take), counts_);
        bytes = bytes.subspan(take);
        position_ += take;
        EventsAtPosition();
    }
}

void TEntropyScan::EventsAtPosition() {
    for (; nextEvent_ < events_.size() && events_[nextEvent_].At == position_; ++nextEvent_) {
        const TEvent& event = events_[nextEvent_];
        if (!event.IsEnd) {
            auto [it, fresh] = openStarts_.try_emplace(position_);
            if (fresh) {
                for (std::size_t v = 0; v < 256; ++v)
                    it->second.Counts[v] = static_cast<std::uint32_t>(counts_[v]);
            }
            ++it->second.Users;
            continue;
        }
        const auto it = openStarts_.find(starts_[event.Section]);
        std::array<std::uint32_t, 256> inside{};
        for (std::size_t v = 0; v < 256; ++v)
            inside[v] = static_cast<std::uint32_t>(counts_[v]) - it->second.Counts[v];
        sections_[event.Section] = EntropyOf(inside);
        if (--it->second.Users == 0) openStarts_.erase(it);
    }
}

TEntropies TEntropyScan::Result() const { return {EntropyOf(counts_), sections_}; }

}  // namespace tarsik
