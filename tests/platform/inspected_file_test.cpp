#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <vector>

#include "inspection/image/ImageReport.h"
#include "platform/InspectedFile.h"
#include "tests/support/PeBuilder.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;
using tarsik::platform::TInspectedFile;
using tarsik::test::TTempDir;

TEST(InspectedFile, PositionedReadsReturnTheFileBytesAndFewerNearTheEnd) {
    const TTempDir dir;
    const auto bytes =
        test::TPeBuilder().Section(".text", 0x1000, 0x10, 0x200).FileSize(0x210).Build();
    const auto path = dir.Write("a.exe", bytes);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);  // read-only file

    std::error_code error;
    const auto file = TInspectedFile::Open(path, error);
    ASSERT_TRUE(file) << error.message();
    EXPECT_EQ(file->Size(), bytes.size());

    std::array<std::byte, 8> out{};
    EXPECT_EQ(file->ReadAt(0, out), 8u);
    EXPECT_EQ(out[0], std::byte{'M'});
    EXPECT_EQ(file->ReadAt(bytes.size() - 3, out), 3u);
    EXPECT_EQ(file->ReadAt(bytes.size(), out), 0u);
    EXPECT_EQ(file->ReadAt(0xFFFFFFFFFFFFFFF0u, out), 0u);

    ASSERT_TRUE(file->MapView(error)) << error.message();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), file->View().begin(), file->View().end()));

    const TImageReport fromDisk = InspectImage(*file);
    const TImageReport fromMemory = InspectImage(TMemorySource(bytes));
    EXPECT_EQ(fromDisk.Sections, fromMemory.Sections);
    EXPECT_EQ(fromDisk.Headers, fromMemory.Headers);
}

TEST(InspectedFile, FailuresAreReportedNotThrown) {
    const TTempDir dir;
    std::error_code error;
    EXPECT_FALSE(TInspectedFile::Open(dir.Path() / "missing.exe", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(TInspectedFile::Open(dir.Path(), error));
    EXPECT_TRUE(error);

    // An empty file opens, but has no view to map.
    const auto file = TInspectedFile::Open(dir.Write("empty.exe", std::string_view{}), error);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->MapView(error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(file->View().empty());
}

// Inspecting a file must not get in anybody's way: on Windows that takes every sharing right.
TEST(InspectedFile, OthersMayWriteRenameAndDeleteTheFileMeanwhile) {
    const TTempDir dir;
    const auto path = dir.Write("a.exe", test::TPeBuilder::DosProgram());
    std::error_code error;
    const auto file = TInspectedFile::Open(path, error);
    ASSERT_TRUE(file) << error.message();

    {
        std::ofstream writer(path, std::ios::binary | std::ios::app);
        writer << "more";
        EXPECT_TRUE(writer.flush()) << "writing refused";
    }
    const auto renamed = dir.Path() / "b.exe";
    std::filesystem::rename(path, renamed, error);
    EXPECT_FALSE(error) << "renaming refused: " << error.message();
    EXPECT_TRUE(std::filesystem::remove(renamed, error)) << "deleting refused: " << error.message();

    std::array<std::byte, 2> out{};
    EXPECT_EQ(file->ReadAt(0, out), 2u);  // the open file is still read
    EXPECT_EQ(out[0], std::byte{'M'});
}
