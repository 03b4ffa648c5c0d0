// Every file of the shared corpus of malformed images, inspected as the window does: through the
// platform's file. The sanitizer build of this test is the check that none of them makes the core
// read out of bounds or run into undefined behaviour.
#include <gtest/gtest.h>

#include "inspection/image/ImageReport.h"
#include "platform/InspectedFile.h"
#include "tests/fuzz/FuzzHarness.h"
#include "tests/support/TestFiles.h"

namespace tarsik {
namespace {

TEST(Corpus, EveryFileGivesASelfConsistentReport) {
    const auto dir = test::CorpusDir();
    if (!dir) GTEST_SKIP() << "the shared corpus is not there";

    std::size_t inspected = 0;
    for (const auto& path : test::FilesIn(*dir)) {
        SCOPED_TRACE(path.filename().string());
        std::error_code error;
        const auto file = platform::TInspectedFile::Open(path, error);
        ASSERT_TRUE(file) << error.message();
        const std::vector<std::byte> bytes = test::ReadWholeFile(path);

        const fuzz::TCountingSource counting(*file);
        const TImageReport report = InspectImage(counting);
        EXPECT_EQ(fuzz::CheckImageReport(bytes, report), "");
        EXPECT_EQ(fuzz::CheckContent(bytes, report), "");
        EXPECT_EQ(fuzz::CheckDirectories(*file, report), "");
        EXPECT_EQ(fuzz::CheckRichHeader(bytes, report), "");
        EXPECT_EQ(fuzz::CheckDetections(*file, report), "");
        EXPECT_LE(counting.BytesRequested(), bytes.size() + fuzz::InspectOverhead);

        if (!bytes.empty()) {
            ASSERT_TRUE(file->MapView(error)) << error.message();
            const auto view = file->View();
            EXPECT_TRUE(std::equal(view.begin(), view.end(), bytes.begin(), bytes.end()));
        }
        ++inspected;
    }
    EXPECT_GT(inspected, 0u);
}

}  // namespace
}  // namespace tarsik
