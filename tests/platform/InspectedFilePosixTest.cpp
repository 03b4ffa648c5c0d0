// The inspected file against what only a POSIX system can set up: kernel files whose reads fail.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "inspection/ImageReport.h"
#include "inspection/InOutError.h"
#include "platform/InspectedFile.h"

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
