#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "tests/fuzz/FuzzHarness.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WorstCases.h"

namespace tarsik {
namespace {

using THarness = std::function<std::string(std::span<const std::byte>)>;

void ReplayFolder(const std::string& folder, const THarness& harness) {
    const auto dir = std::filesystem::path(TARSIK_REGRESSIONS_DIR) / folder;
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no kept inputs in " << dir;
    for (const auto& path : test::FilesIn(dir)) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<std::byte> input = test::ReadWholeFile(path);
        EXPECT_EQ(harness(input), "");
    }
}

TEST(Regressions, InspectImage) { ReplayFolder("inspect_image", fuzz::InspectImageOnce); }
// Inputs of megabytes whose tables cost seconds to minutes before their readers were capped;
// made here rather than kept as files. Their cost is measured in bench/worst_case_bench.cpp.
TEST(Regressions, CraftedWorstCases) {
    for (const worstcase::TShape& shape : worstcase::AllShapes()) {
        SCOPED_TRACE(shape.Name);
        EXPECT_EQ(fuzz::InspectImageOnce(std::as_bytes(std::span(shape.Bytes))), "");
    }
}
TEST(Regressions, Signatures) { ReplayFolder("signatures", fuzz::SignaturesOnce); }
TEST(Regressions, Lint) { ReplayFolder("lint", fuzz::LintOnce); }

}  // namespace
}  // namespace tarsik
