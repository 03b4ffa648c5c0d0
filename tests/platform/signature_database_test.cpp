#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/SignatureDatabase.h"
#include "tests/support/TestFiles.h"
#include "tests/support/UserData.h"

namespace tarsik::platform {
namespace {

constexpr std::array<std::byte, 4> EntryBytes{std::byte{0x60}, std::byte{0xE8}, std::byte{0x00},
                                              std::byte{0x00}};

TEST(SignatureDatabase, LivesBesideTheExecutable) {
#ifdef _WIN32
    EXPECT_TRUE(std::filesystem::exists(ExecutableDirectory() / "platform_signatures_test.exe"));
#else
    EXPECT_TRUE(std::filesystem::exists(ExecutableDirectory() / "platform_signatures_test"));
#endif
    EXPECT_EQ(DefaultDatabasePath(), ExecutableDirectory() / "Signs.txt");
}

// The user's own database is read first, from the user's data folder (here the test's own).
TEST(SignatureDatabase, TheUsersOwnComesFirst) {
    EXPECT_EQ(UserDatabasePath(), test::TestUserDatabase());
    EXPECT_EQ(DatabaseSequence(), (std::vector<std::filesystem::path>{test::TestUserDatabase(),
                                                                      DefaultDatabasePath()}));

    // Places that hold no database (missing, a folder, unknown) are passed over.
    const test::TTempDir dir;
    const TMemorySource file(EntryBytes);
    const std::filesystem::path sequence[] = {dir.Path() / "gone.txt", dir.Path(),
                                              dir.Write("mine.txt", "[Mine=60E8]\n")};
    EXPECT_EQ(SignInfo(file, 0, sequence), "Mine");
    const std::filesystem::path none[] = {std::filesystem::path(), dir.Path() / "gone.txt"};
    EXPECT_EQ(SignInfo(file, 0, none), "Unknown!");
}

TEST(SignatureDatabase, MissingOrDirectoryMeansNoDatabase) {
    const test::TTempDir dir;
    const TMemorySource file(EntryBytes);
    const auto path = dir.Path() / "Signs.txt";
    EXPECT_EQ(OpenDatabase(path), nullptr);
    EXPECT_EQ(SignInfo(file, 0, path), "Unknown!");
    EXPECT_EQ(OpenDatabase(dir.Path() / "missing" / "Signs.txt"), nullptr);

    std::filesystem::create_directory(path);
    EXPECT_EQ(OpenDatabase(path), nullptr);
    EXPECT_EQ(SignInfo(file, 0, path), "Unknown!");
}

TEST(SignatureDatabase, ScansADatabaseLargerThanOneBlock) {
    const test::TTempDir dir;
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text +=
            "[Packer " + std::to_string(i) + " -> Maker=60E8::::00:1" + std::to_string(i) + "]\r\n";
    text += "[Last one=60E8::::]\r\n";
    ASSERT_GT(text.size(), 128u * 1024);
    const auto path = dir.Write("Signs.txt", text);
    const TMemorySource file(EntryBytes);
    EXPECT_EQ(SignInfo(file, 0, path), "Last one");
}

// Windows lets an open file refuse others' access; POSIX does not. A database held open for
// writing, as by an editor saving it, is not read there: the identification fails with the
// sharing violation rather than read half a database.
TEST(SignatureDatabase, DatabaseHeldOpenForWriting) {
    const test::TTempDir dir;
    const auto path = dir.Write("Signs.txt", "[A=60]\n");
    const TMemorySource file(EntryBytes);
    std::ofstream writer(path, std::ios::app);
    ASSERT_TRUE(writer);
#ifdef _WIN32
    try {
        SignInfo(file, 0, path);
        FAIL() << "no error raised";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.Code(), 32);
        EXPECT_STREQ(error.what(), "I/O error 32");
    }
#else
    EXPECT_EQ(SignInfo(file, 0, path), "A");
#endif
    writer.close();
    EXPECT_EQ(SignInfo(file, 0, path), "A");

    // Other readers are welcome meanwhile.
    std::ifstream reader(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(SignInfo(file, 0, path), "A");
}

}  // namespace
}  // namespace tarsik::platform
