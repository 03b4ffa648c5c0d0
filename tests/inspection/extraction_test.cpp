// The pieces a file is cut into for saving: their names, whatever the file calls its resources,
// and their bounds.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "inspection/extract/Extraction.h"
#include "tests/support/PeBuilder.h"

using namespace tarsik;

namespace {

TResourceEntry Leaf(TResourceId type, TResourceId name, std::uint32_t size, std::uint64_t offset) {
    TResourceEntry entry;
    entry.Type = std::move(type);
    entry.Name = std::move(name);
    entry.Size = size;
    entry.FileOffset = offset;
    return entry;
}

TEST(Extraction, SafeNameParts) {
    const struct {
        std::string_view Text;
        std::string Safe;
    } cases[] = {
        {"ICON", "ICON"},
        {"..", "__"},
        {"..\\..\\evil", "______evil"},
        {"../../etc/passwd", "______etc_passwd"},
        {"/abs", "_abs"},
        {"-rf", "_rf"},
        {"a.b", "a.b"},
        {"C:\\x", "C__x"},
        {"", "_"},
        {"caf\xC3\xA9", "caf__"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeNamePart(c.Text), c.Safe) << c.Text;
    EXPECT_EQ(SafeNamePart(std::string(100, 'a'), 10), std::string(10, 'a'));
}

TEST(Extraction, HostileResourceNamesStayPlainAndUnique) {
    const auto bytes = test::TPeBuilder().DataSection().FileSize(0xC00).Build();
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    const TImageContext image(file, report);
    TResources resources;
    for (const std::string name :
         {"..\\..\\..\\Windows\\evil", "../../x", "../../x", "/etc/passwd", "NUL", "a\nb"})
        resources.Entries.push_back(Leaf({name, 0}, {name, 0}, 0x10, 0x200));
    // Claims more than the file holds: clipped to its end.
    resources.Entries.push_back(Leaf({std::nullopt, 10}, {std::nullopt, 1}, 0xFFFFFFFF, 0xB00));
    const TExtractionPlan plan = PlanExtraction(image, report, resources);
    std::set<std::string> names;
    for (const TFilePiece& piece : plan.Pieces) {
        EXPECT_EQ(piece.Name.find_first_of("/\\:\n"), std::string::npos) << piece.Name;
        EXPECT_NE(piece.Name.front(), '.') << piece.Name;
        EXPECT_TRUE(names.insert(piece.Name).second) << piece.Name << " twice";
        EXPECT_LE(piece.Offset + piece.Size, bytes.size()) << piece.Name;
    }
    EXPECT_TRUE(names.contains("section_01__data.bin"));
    EXPECT_TRUE(names.contains("resource_RT_RCDATA_1_0.bin"));
    EXPECT_TRUE(names.contains("overlay.bin"));
}

TEST(Extraction, PiecesTogetherAreBoundedByTheFileSize) {
    const auto bytes = test::TPeBuilder().DataSection().FileSize(0xA00).Build();
    const TMemorySource file(bytes);
    const TImageReport report = InspectImage(file);
    const TImageContext image(file, report);
    TResources resources;
    // A thousand leaves that all point at the whole file.
    for (std::uint32_t i = 0; i < 1000; ++i)
        resources.Entries.push_back(Leaf({std::nullopt, 10}, {std::nullopt, i}, 0xA00, 0));
    const TExtractionPlan plan = PlanExtraction(image, report, resources);
    std::uint64_t total = 0;
    for (const TFilePiece& piece : plan.Pieces) total += piece.Size;
    EXPECT_LE(total, MaxExtractedPerFileByte * bytes.size());
    EXPECT_FALSE(plan.Notes.Clean());
}

}  // namespace
