// The one pass over a file's bytes that gives the command line its hashes and entropies.
#include <gtest/gtest.h>

#include <vector>

#include "facts/Content.h"
#include "support/FailingSource.h"
#include "support/PeBuilder.h"

namespace tarsik::test {
namespace {

// Larger than several read blocks, and not a multiple of one.
std::vector<std::byte> Pattern() {
    std::vector<std::byte> bytes(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::byte>((i * 7 + (i >> 10)) & 0xFF);
    return bytes;
}

TEST(MeasureContent, HashesAFileOfManyBlocksWhole) {
    const std::vector<std::byte> bytes = Pattern();
    const auto facts = tarsik::facts::MeasureContent(TMemorySource(bytes), TImageReport{});
    ASSERT_TRUE(facts);
    // As md5sum, sha1sum and sha256sum give them for the same bytes.
    EXPECT_EQ(facts->Hashes.Md5, "88dc8f33b6a050f2bca5c1e185b3d288");
    EXPECT_EQ(facts->Hashes.Sha1, "9cbff39bb278b9c3ebda481288a9560ded41266a");
    EXPECT_EQ(facts->Hashes.Sha256,
              "4ae07fbaec93222d583dc0f9141472a64fc4b3a02b6824a06704605daf81e041");
    TByteCounts counts{};
    for (const std::byte b : bytes) ++counts[std::to_integer<std::uint8_t>(b)];
    EXPECT_DOUBLE_EQ(facts->Entropy.File, ShannonEntropy(counts));
    EXPECT_FALSE(facts->Overlay);
}

TEST(MeasureContent, SectionsAndOverlayComeFromTheReport) {
    const std::vector<std::byte> bytes = TPeBuilder()
                                             .EntryPoint(0x1000)
                                             .Section(".text", 0x1000, 0x200, 0x200, 0x200)
                                             .Section(".bss", 0x2000, 0x200, 0, 0)
                                             .FileSize(0x500)
                                             .Build();
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    const auto facts = tarsik::facts::MeasureContent(file, report);
    ASSERT_TRUE(facts);
    ASSERT_EQ(facts->Entropy.Sections.size(), 2u);
    EXPECT_TRUE(facts->Entropy.Sections[0]);
    EXPECT_FALSE(facts->Entropy.Sections[1]);
    EXPECT_EQ(facts->Overlay, (TByteRange{0x400, 0x100}));
}

// A read that fails past the headers still fails the whole file: no hashes of part of it.
TEST(MeasureContent, AFailedReadIsRaised) {
    const std::vector<std::byte> bytes = Pattern();
    const TMemorySource memory(bytes);
    const TFailingSource failing(memory, 2);
    EXPECT_THROW(tarsik::facts::MeasureContent(failing, TImageReport{}), EFileReadError);
}

// A file cut since it was opened: what was read is not the file, so nothing is claimed for it.
TEST(MeasureContent, AFileCutWhileReadGivesNothing) {
    class TCutFile final : public TFileSource {
    public:
        std::uint64_t Size() const override { return 4 * 1024 * 1024; }
        std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> out) const override {
            return offset < 1024 * 1024 ? out.size() : 0;
        }
    };
    EXPECT_FALSE(tarsik::facts::MeasureContent(TCutFile(), TImageReport{}));
}

}  // namespace
}  // namespace tarsik::test
