// Entropy, the sections' raw data and the overlay, and the one pass over a file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "inspection/image/Entropy.h"
#include "inspection/io/FilePass.h"
#include "inspection/image/RawData.h"

using namespace tarsik;

namespace {

TByteCounts CountsOf(std::span<const std::byte> bytes) {
    TByteCounts counts{};
    for (const std::byte b : bytes) ++counts[std::to_integer<std::uint8_t>(b)];
    return counts;
}

TSectionRow RawRow(std::uint32_t pointer, std::uint32_t size) {
    TSectionRow row;
    row.PointerToRawData = pointer;
    row.SizeOfRawData = size;
    return row;
}

// Runs of one byte, uniform noise and text-like bytes, so that each range has its own entropy.
std::vector<std::byte> MixedBytes(std::size_t size) {
    std::mt19937 random(7);
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t kind = (i / 700) % 3;
        const auto value = kind == 0 ? 0x90u : kind == 1 ? random() & 0xFF : 0x61 + random() % 26;
        bytes[i] = static_cast<std::byte>(value);
    }
    return bytes;
}

}  // namespace

TEST(Entropy, KnownAnswers) {
    TByteCounts counts{};
    EXPECT_EQ(ShannonEntropy(counts), 0.0);  // no bytes at all

    counts[0x41] = 5000;
    EXPECT_EQ(ShannonEntropy(counts), 0.0);  // all one byte, and not -0

    counts[0x42] = 5000;
    EXPECT_DOUBLE_EQ(ShannonEntropy(counts), 1.0);

    counts.fill(3);
    EXPECT_DOUBLE_EQ(ShannonEntropy(counts), 8.0);  // all 256 values equally
}

TEST(Entropy, PackedMarkFollowsTheShownValue) {
    EXPECT_EQ(RoundedEntropy(7.19499), 7.19);
    EXPECT_FALSE(LikelyPacked(7.19));
    EXPECT_TRUE(LikelyPacked(7.196));  // shown as 7.20
    EXPECT_TRUE(LikelyPacked(7.2));
    EXPECT_TRUE(LikelyPacked(8.0));
}

TEST(Entropy, ScanGivesEachSectionTheEntropyOfItsClippedRawData) {
    const std::vector<std::byte> file = MixedBytes(5000);
    const std::vector<TSectionRow> rows{
        RawRow(0, 1000),            // from the very start
        RawRow(600, 900),           // overlaps the first
        RawRow(600, 900),           // the same range again
        RawRow(600, 2000),          // same start, later end
        RawRow(1500, 100),          // starts where another ends
        RawRow(4500, 0xFFFFFFFF),   // clipped to the file's end; its end is past 32 bits
        RawRow(0xFFFFFF00, 0x200),  // wholly outside, and its end wraps in 32 bits
        RawRow(5000, 10),           // starts exactly at the end
        RawRow(300, 0),             // no raw data
        RawRow(0, 5000),            // the whole file
    };
    std::vector<std::optional<double>> expected;
    for (const TSectionRow& row : rows) {
        const auto range = SectionRawData(row, file.size());
        expected.push_back(range ? std::optional(ShannonEntropy(CountsOf(
                                       std::span(file).subspan(range->Offset, range->Size))))
                                 : std::nullopt);
    }
    ASSERT_EQ(expected[6], std::nullopt);
    ASSERT_EQ(expected[7], std::nullopt);
    ASSERT_EQ(expected[8], std::nullopt);

    for (const std::size_t block :
         {std::size_t{1}, std::size_t{3}, std::size_t{600}, std::size_t{4096}, file.size()}) {
        TEntropyScan scan(rows, file.size());
        for (std::size_t at = 0; at < file.size(); at += block)
            scan.Add(std::span(file).subspan(at, std::min(block, file.size() - at)));
        EXPECT_EQ(scan.Position(), file.size());
        const TEntropies result = scan.Result();
        EXPECT_DOUBLE_EQ(result.File, ShannonEntropy(CountsOf(file))) << block;
        ASSERT_EQ(result.Sections.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(result.Sections[i].has_value(), expected[i].has_value()) << i;
            if (expected[i]) {
                EXPECT_NEAR(*result.Sections[i], *expected[i], 1e-12) << i;
            }
        }
    }
}

TEST(Entropy, ScanOfUniformAndConstantFiles) {
    std::vector<std::byte> uniform(256 * 64);
    for (std::size_t i = 0; i < uniform.size(); ++i) uniform[i] = static_cast<std::byte>(i);
    const std::vector<TSectionRow> rows{RawRow(0, 256), RawRow(0, 255)};
    TEntropyScan scan(rows, uniform.size());
    scan.Add(uniform);
    EXPECT_DOUBLE_EQ(scan.Result().File, 8.0);
    EXPECT_DOUBLE_EQ(*scan.Result().Sections[0], 8.0);
    EXPECT_LT(*scan.Result().Sections[1], 8.0);

    const std::vector<std::byte> constant(100000, std::byte{0xCC});
    TEntropyScan flat({}, constant.size());
    flat.Add(constant);
    EXPECT_EQ(flat.Result().File, 0.0);
}

TEST(RawData, SectionRawDataIsClippedToTheFile) {
    EXPECT_EQ(SectionRawData(RawRow(0x200, 0x100), 0x1000), (TByteRange{0x200, 0x100}));
    EXPECT_EQ(SectionRawData(RawRow(0xF00, 0x200), 0x1000), (TByteRange{0xF00, 0x100}));
    EXPECT_EQ(SectionRawData(RawRow(0xFFF, 0xFFFFFFFF), 0x1000), (TByteRange{0xFFF, 1}));
    EXPECT_EQ(SectionRawData(RawRow(0x1000, 0x10), 0x1000), std::nullopt);
    EXPECT_EQ(SectionRawData(RawRow(0x200, 0), 0x1000), std::nullopt);
}

TEST(RawData, OverlayIsWhatLiesPastTheFurthestSectionEnd) {
    struct Case {
        const char* what;
        TInspectStage stage;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;  // pointer, size
        std::optional<TByteRange> overlay;                          // of a 0x1000-byte file
    };
    const std::vector<Case> cases{
        {"after the only section",
         TInspectStage::PeImage,
         {{0x400, 0x200}},
         TByteRange{0x600, 0xA00}},
        {"the furthest end, not the last row",
         TInspectStage::PeImage,
         {{0x400, 0x600}, {0x200, 0x100}, {0x500, 0x100}},
         TByteRange{0xA00, 0x600}},
        {"ends exactly at the end of the file",
         TInspectStage::PeImage,
         {{0x400, 0xC00}},
         std::nullopt},
        {"one byte before the end", TInspectStage::PeImage, {{0x400, 0xBFF}}, TByteRange{0xFFF, 1}},
        {"a section past the end",
         TInspectStage::PeImage,
         {{0x400, 0x200}, {0xE00, 0x400}},
         std::nullopt},
        // In 32 bits the end would wrap to 0x200 and invent an overlay of 0xE00 bytes.
        {"a sum past 32 bits",
         TInspectStage::PeImage,
         {{0x200, 0x200}, {0xFFFFFE00, 0x400}},
         std::nullopt},
        {"a row with no raw data says nothing",
         TInspectStage::PeImage,
         {{0x400, 0x200}, {0x5000, 0}},
         TByteRange{0x600, 0xA00}},
        {"only rows with no raw data", TInspectStage::PeImage, {{0x400, 0}}, std::nullopt},
        {"no section rows", TInspectStage::PeImage, {}, std::nullopt},
        {"a DOS program", TInspectStage::DosOnly, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        TImageReport report;
        report.Stage = c.stage;
        for (const auto& [pointer, size] : c.rows) report.Sections.push_back(RawRow(pointer, size));
        EXPECT_EQ(FindOverlay(report, 0x1000), c.overlay) << c.what;
    }
}

namespace {

// A file whose size, as opened, differs from what its reads give: cut or grown since.
class TChangedFile final : public TFileSource {
public:
    TChangedFile(std::vector<std::byte> bytes, std::uint64_t claimedSize)
        : bytes_(std::move(bytes)), claimed_(claimedSize) {}
    std::uint64_t Size() const override { return claimed_; }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override {
        return TMemorySource(bytes_).ReadAt(offset, out);
    }

private:
    std::vector<std::byte> bytes_;
    std::uint64_t claimed_;
};

}  // namespace

TEST(FilePass, EveryByteOnceInOrderInBoundedBlocks) {
    const std::vector<std::byte> bytes = MixedBytes(10000);
    std::vector<std::byte> seen;
    std::size_t largest = 0;
    EXPECT_TRUE(ReadEveryByte(TMemorySource(bytes), 4096, [&](std::span<const std::byte> block) {
        largest = std::max(largest, block.size());
        seen.insert(seen.end(), block.begin(), block.end());
    }));
    EXPECT_EQ(seen, bytes);
    EXPECT_EQ(largest, 4096u);

    bool called = false;
    EXPECT_TRUE(ReadEveryByte(TMemorySource({}), 4096, [&](auto) { called = true; }));
    EXPECT_FALSE(called);
}

TEST(FilePass, AFileThatChangedSizeIsNotReadWhole) {
    const std::vector<std::byte> bytes = MixedBytes(10000);
    const auto ignore = [](std::span<const std::byte>) {};
    EXPECT_FALSE(ReadEveryByte(TChangedFile(bytes, 12000), 4096, ignore));  // cut
    EXPECT_FALSE(ReadEveryByte(TChangedFile(bytes, 9000), 4096, ignore));   // grown
    EXPECT_TRUE(ReadEveryByte(TChangedFile(bytes, 10000), 4096, ignore));
}
