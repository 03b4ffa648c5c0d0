// Hashes, entropy, overlay and build time as tarsik-cli reports them.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "CliRun.h"
#include "inspection/image/Entropy.h"
#include "inspection/image/RawData.h"
#include "platform/FileHashes.h"
#include "support/PeBuilder.h"
#include "support/TestFiles.h"

namespace tarsik::test {
namespace {

using json = nlohmann::ordered_json;

std::vector<std::uint8_t> Noise(std::size_t size) {
    std::mt19937 random(15);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// What the report must say for a section: the entropy of its clipped raw data, to two decimals.
json ExpectedEntropy(const std::vector<std::byte>& file, const TSectionRow& row) {
    const auto range = SectionRawData(row, file.size());
    if (!range) return nullptr;
    TByteCounts counts{};
    for (std::size_t i = 0; i < range->Size; ++i)
        ++counts[std::to_integer<std::uint8_t>(file[range->Offset + i])];
    return RoundedEntropy(ShannonEntropy(counts));
}

class ContentReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A constant section, a packed-looking one holding the entry point, one overlapping
        // both, and 0x200 bytes appended past them.
        packed_ = TPeBuilder()
                      .Field32(8, 1234567890)  // TimeDateStamp
                      .EntryPoint(0x2010)
                      .Section(".text", 0x1000, 0x200, 0x400, 0x200)
                      .Section(".packed", 0x2000, 0x1000, 0x600, 0x1000)
                      .Section(".over", 0x4000, 0x300, 0x500, 0x300)
                      .BytesAt(0x600, Noise(0x1000))
                      .BytesAt(0x1600, Noise(0x200))
                      .FileSize(0x1800)
                      .Build();
        // A section reaching past the end of the file and one whose end is past 32 bits.
        hostile_ = TPeBuilder()
                       .EntryPoint(0x1000)
                       .Section(".a", 0x1000, 0x200, 0x200, 0x200)
                       .Section(".past", 0x2000, 0x200, 0x300, 0x10000)
                       .Section(".wrap", 0x3000, 0x200, 0xFFFFFF00, 0x200)
                       .BytesAt(0x400, Noise(0x400))
                       .FileSize(0x800)
                       .Build();
        dir_.Write("packed.exe", packed_);
        dir_.Write("hostile.exe", hostile_);
        dir_.Write("dos.exe", TPeBuilder::DosProgram());
        dir_.Write("Signs.txt", "[Nothing=FFFF]\n");
    }

    std::vector<json> Json(const std::vector<std::string>& files) const {
        std::vector<std::string> args{"--json", "--db", "Signs.txt"};
        args.insert(args.end(), files.begin(), files.end());
        const TCliResult result = RunCli(args, dir_.Path());
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
        std::vector<json> objects;
        for (const std::string& line : Lines(result.Out)) objects.push_back(json::parse(line));
        return objects;
    }

    TTempDir dir_;
    std::vector<std::byte> packed_;
    std::vector<std::byte> hostile_;
};

TEST_F(ContentReportTest, JsonAgreesWithTheCoreAndTheHasher) {
    const std::vector<json> objects = Json({"packed.exe", "hostile.exe", "dos.exe"});
    ASSERT_EQ(objects.size(), 3u);

    for (const auto& [object, bytes] :
         {std::pair{objects[0], packed_}, std::pair{objects[1], hostile_}}) {
        SCOPED_TRACE(object["file"].get<std::string>());
        platform::THasher hasher;
        hasher.Update(bytes);
        const platform::TFileHashes hashes = std::move(hasher).Finish();
        EXPECT_EQ(object["hashes"],
                  (json{{"md5", hashes.Md5}, {"sha1", hashes.Sha1}, {"sha256", hashes.Sha256}}));
        const TImageReport report = InspectImage(TMemorySource(bytes));
        ASSERT_EQ(object["sections"].size(), report.Sections.size());
        for (std::size_t i = 0; i < report.Sections.size(); ++i)
            EXPECT_EQ(object["sections"][i]["entropy"], ExpectedEntropy(bytes, report.Sections[i]))
                << i;
    }

    const json& packed = objects[0];
    EXPECT_EQ(packed["overlay"], (json{{"offset", "00001600"}, {"size", "00000200"}}));
    EXPECT_EQ(packed["time_date_stamp_utc"], "2009-02-13T23:31:30Z");
    EXPECT_GE(packed["sections"][1]["entropy"].get<double>(), PackedEntropy);
    EXPECT_EQ(packed["sections"][0]["entropy"], 0.0);

    const json& hostile = objects[1];
    EXPECT_EQ(hostile["overlay"], nullptr);  // a section reaches past the end
    EXPECT_EQ(hostile["sections"][2]["entropy"], nullptr);
    EXPECT_EQ(hostile["time_date_stamp_utc"], nullptr);

    EXPECT_EQ(objects[2]["overlay"], nullptr);  // a DOS program has no sections to end
}

TEST_F(ContentReportTest, TextNamesTheEntryPointSectionAndItsMark) {
    const TCliResult result =
        RunCli({"--db", "Signs.txt", "packed.exe", "hostile.exe"}, dir_.Path());
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    const std::string& out = result.Out;
    const std::size_t second = out.find("hostile.exe\n");
    ASSERT_NE(second, std::string::npos);
    const std::string first = out.substr(0, second);
    const std::string rest = out.substr(second);

    platform::THasher hasher;
    hasher.Update(packed_);
    for (const std::string& expected :
         {"    SHA-256:                " + std::move(hasher).Finish().Sha256 + "\n",
          std::string("    Overlay:                offset 00001600, size 00000200\n"),
          std::string("    Build time (claimed):   2009-02-13T23:31:30Z\n"),
          std::string("    Entry point section:    #2 .packed, entropy 7.9"),
          std::string("      #1 .text          0.00\n")})
        EXPECT_NE(first.find(expected), std::string::npos) << expected << "\nin\n" << first;
    EXPECT_NE(first.find(", likely packed or encrypted\n    Overlay"), std::string::npos);

    for (const char* expected :
         {"    Overlay:                none\n", "    Build time (claimed):   none\n",
          "    Entry point section:    #1 .a, entropy 0.00\n", "      #3 .wrap          none\n"})
        EXPECT_NE(rest.find(expected), std::string::npos) << expected << "\nin\n" << rest;
}

#ifndef _WIN32
// The system's own tools, as "HASH  NAME" lines, over every file of a folder.
std::map<std::string, std::string> ToolDigests(const char* tool, const std::filesystem::path& dir) {
    std::map<std::string, std::string> digests;
    const std::string command = "cd '" + dir.string() + "' && " + tool + " -- * 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return digests;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        const std::size_t gap = text.find("  ");
        if (gap == std::string::npos) continue;
        std::string name = text.substr(gap + 2);
        if (!name.empty() && name.back() == '\n') name.pop_back();
        digests[name] = text.substr(0, gap);
    }
    ::pclose(pipe);
    return digests;
}

TEST(ContentReportCorpus, HashesAgreeWithTheSystemsTools) {
    const auto corpus = CorpusDir();
    if (!corpus) GTEST_SKIP() << "no shared corpus";
    const auto md5 = ToolDigests("md5sum", *corpus);
    const auto sha1 = ToolDigests("sha1sum", *corpus);
    const auto sha256 = ToolDigests("sha256sum", *corpus);
    if (sha256.empty()) GTEST_SKIP() << "no sha256sum";

    const TTempDir dir;
    const TCliResult result = RunCli({"--json", "-r", corpus->string()}, dir.Path());
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    std::size_t checked = 0;
    for (const std::string& line : Lines(result.Out)) {
        const json object = json::parse(line);
        const std::string name =
            std::filesystem::path(object["file"].get<std::string>()).filename().string();
        if (!sha256.contains(name)) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(object["hashes"]["md5"], md5.at(name));
        EXPECT_EQ(object["hashes"]["sha1"], sha1.at(name));
        EXPECT_EQ(object["hashes"]["sha256"], sha256.at(name));
        ++checked;
    }
    EXPECT_EQ(checked, sha256.size());
}
#endif

}  // namespace
}  // namespace tarsik::test
