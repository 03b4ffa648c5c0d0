// The inspected file and the database against what only a POSIX system can set up: kernel files
// whose reads fail, FIFOs, devices.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "inspection/image/ImageReport.h"
#include "inspection/io/InOutError.h"
#include "platform/InspectedFile.h"
#include "platform/SignatureDatabase.h"
#include "tests/support/FifoGuard.h"
#include "tests/support/TestFiles.h"

using namespace tarsik;
using tarsik::platform::TInspectedFile;

// /proc/self/mem is a regular file to stat and open, and its read at address 0 fails with EIO, as
// a failing disk's would: the error must reach the caller rather than pass for an empty file.
TEST(InspectedFilePosix, AFailedReadRaisesTheSystemsError) {
    if (!std::filesystem::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc";
    std::error_code error;
    const auto file = TInspectedFile::Open("/proc/self/mem", error);
    ASSERT_TRUE(file) << error.message();
    std::array<std::byte, 64> out{};
    try {
        file->ReadAt(0, out);
        FAIL() << "the read at address 0 succeeded";
    } catch (const EFileReadError& readError) {
        EXPECT_EQ(readError.Code(), EIO);
        EXPECT_STREQ(readError.what(), "Input/output error");
    }
    EXPECT_THROW(InspectImage(*file), EFileReadError);
}

// A FIFO put where a file was expected (typed in the Open dialog, or swapped in after a caller
// looked at the path) is refused at once, by what the opened descriptor is, rather than waited on
// until some writer comes along; the same for a link to one, and for a device.
TEST(InspectedFilePosix, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    const test::TTempDir dir;
    test::TFifoGuard fifo(dir.Path() / "fifo.exe");
    ASSERT_TRUE(fifo.Made());
    std::filesystem::create_symlink(fifo.Path(), dir.Path() / "link.exe");

    for (const std::filesystem::path& path :
         {fifo.Path(), dir.Path() / "link.exe", std::filesystem::path("/dev/null")}) {
        SCOPED_TRACE(path.string());
        std::error_code error;
        EXPECT_FALSE(TInspectedFile::Open(path, error));
        EXPECT_EQ(error, platform::NotRegularFileError());
        EXPECT_EQ(error.message(), "Not a regular file");

        platform::TNoDatabase why = platform::TNoDatabase::Missing;
        EXPECT_EQ(platform::OpenDatabase(path, &why), nullptr);
        EXPECT_EQ(why, platform::TNoDatabase::NotRegularFile);
    }
    EXPECT_FALSE(fifo.Finish()) << "an open waited for a writer";
}
