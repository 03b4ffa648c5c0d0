// A file that shrinks or disappears while it is inspected. The core reads only through positioned
// reads, so a view mapped before the file shrank is never touched (reading it would raise a bus
// error): the inspection sees zeros where the bytes went, and ends with a report.
// POSIX lets a file shrink under a mapped view. Windows refuses that while the view is mapped, so
// there the file is shrunk under an open handle with no view, and the refusal is checked apart.
#include <gtest/gtest.h>

#include <filesystem>

#include "inspection/image/ImageReport.h"
#include "inspection/signatures/Signatures.h"
#include "platform/InspectedFile.h"
#include "tests/fuzz/FuzzHarness.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

namespace tarsik {
namespace {

std::vector<std::byte> Image() {
    return test::TPeBuilder()
        .EntryPoint(0x1010)
        .Section(".text", 0x1000, 0x200, 0x200, 0x200)
        .Section(".data", 0x2000, 0x200, 0x400, 0x200)
        .BytesAt(0x210, {0x55, 0x8B, 0xEC, 0x90})
        .FileSize(0x600)
        .Build();
}

std::string IdentifyWith(const TFileSource& file, std::uint32_t offset) {
    const std::string database = "[Push=558BEC]\n[Anything=::]\n";
    fuzz::TMemoryStream stream(std::as_bytes(std::span(database)), 0);
    return SignInfo(stream, file, offset).value_or("");
}

#ifdef _WIN32
constexpr bool MapWhereShrinkable = false;
#else
constexpr bool MapWhereShrinkable = true;
#endif

// The image opened and, when asked, its view mapped, as the window does before it inspects.
struct TOpened {
    explicit TOpened(bool map) : path(dir.Write("shrinking.exe", Image())) {
        std::error_code error;
        file = platform::TInspectedFile::Open(path, error);
        EXPECT_TRUE(file) << error.message();
        if (file && map) {
            EXPECT_TRUE(file->MapView(error)) << error.message();
        }
    }

    test::TTempDir dir;
    std::filesystem::path path;
    std::unique_ptr<platform::TInspectedFile> file;
};

TEST(ChangingFile, ShrunkUnderTheViewGivesAReportOfWhatIsLeft) {
    for (const std::uintmax_t size : {0u, 2u, 70u}) {
        SCOPED_TRACE(size);
        const TOpened opened(MapWhereShrinkable);
        std::filesystem::resize_file(opened.path, size);
        const auto left = test::ReadWholeFile(opened.path);

        const TImageReport report = InspectImage(*opened.file);
        EXPECT_EQ(fuzz::CheckImageReport(left, report), "");
        EXPECT_NE(report.Stage, TInspectStage::PeImage);
        EXPECT_FALSE(IdentifyWith(*opened.file, report.EpFileOffset).empty());
        // The view keeps the size the file had; its pages past the new end are not to be read.
        if (MapWhereShrinkable) {
            EXPECT_EQ(opened.file->View().size(), Image().size());
        }
    }
}

TEST(ChangingFile, CutInsideTheSectionTableKeepsOnlyTheHeadersLeft) {
    const TOpened opened(MapWhereShrinkable);
    const std::uintmax_t cut = 0x80 + 248 + 40 + 20;  // inside the second section header
    std::filesystem::resize_file(opened.path, cut);

    const TImageReport report = InspectImage(*opened.file);
    EXPECT_EQ(report.Stage, TInspectStage::PeImage);
    ASSERT_EQ(report.Sections.size(), 1u);  // the cut header is no row of zeros
    EXPECT_EQ(report.Sections[0].Name, ".text");
    EXPECT_EQ(report.EpFileOffset, 0x210u);
    EXPECT_EQ(report.FirstBytes, (std::array<std::byte, 4>{}));  // the code went with the cut
    EXPECT_EQ(IdentifyWith(*opened.file, report.EpFileOffset), "Anything");
}

TEST(ChangingFile, UnlinkedAfterOpeningIsStillReadInFull) {
    const TOpened opened(true);
    const auto before = test::ReadWholeFile(opened.path);
    std::filesystem::remove(opened.path);

    const TImageReport report = InspectImage(*opened.file);
    EXPECT_EQ(fuzz::CheckImageReport(before, report), "");
    EXPECT_EQ(report.EpSectionName, ".text");
    EXPECT_EQ(IdentifyWith(*opened.file, report.EpFileOffset), "Push");
}

#ifdef _WIN32
TEST(ChangingFile, MappedFileCannotShrinkOnWindows) {
    const TOpened opened(true);
    std::error_code error;
    std::filesystem::resize_file(opened.path, 2, error);
    EXPECT_TRUE(error);
    EXPECT_EQ(std::filesystem::file_size(opened.path), Image().size());
    const TImageReport report = InspectImage(*opened.file);
    EXPECT_EQ(report.Stage, TInspectStage::PeImage);
    EXPECT_EQ(IdentifyWith(*opened.file, report.EpFileOffset), "Push");
}
#endif

}  // namespace
}  // namespace tarsik
