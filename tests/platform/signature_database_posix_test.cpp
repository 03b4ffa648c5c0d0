// What only POSIX systems have: FIFOs, permissions that a child process can drop root to meet,
// /proc, and errno values to map onto the error codes Windows would give.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/SignatureDatabase.h"
#include "tests/support/TestFiles.h"
#include "tests/support/UserData.h"

namespace tarsik::platform {
namespace {

constexpr std::array<std::byte, 4> EntryBytes{std::byte{0x60}, std::byte{0xE8}, std::byte{0x00},
                                              std::byte{0x00}};

// The user's database by the XDG base directory rules: $XDG_DATA_HOME when it is an absolute
// path, else $HOME/.local/share, else the home folder the user database names.
TEST(UserDatabasePath, FollowsTheXdgBaseDirectoryRules) {
    const std::string passwdHome = ::getpwuid(::getuid())->pw_dir;
    const struct {
        const char* dataHome;  // nullptr: unset
        const char* home;
        std::string expected;
    } cases[] = {
        {"/data", "/home/u", "/data/tarsik/Signs.txt"},
        {"/data/", "/home/u", "/data/tarsik/Signs.txt"},
        {nullptr, "/home/u", "/home/u/.local/share/tarsik/Signs.txt"},
        {"", "/home/u", "/home/u/.local/share/tarsik/Signs.txt"},
        {"relative/data", "/home/u", "/home/u/.local/share/tarsik/Signs.txt"},
        {"~/data", "/home/u", "/home/u/.local/share/tarsik/Signs.txt"},
        {nullptr, nullptr, passwdHome + "/.local/share/tarsik/Signs.txt"},
        {nullptr, "", passwdHome + "/.local/share/tarsik/Signs.txt"},
        {nullptr, "relative", passwdHome + "/.local/share/tarsik/Signs.txt"},
        {"/data", nullptr, "/data/tarsik/Signs.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.dataHome ? c.dataHome : "(unset)") << ", "
                                        << (c.home ? c.home : "(unset)"));
        test::SetEnvironment("XDG_DATA_HOME", c.dataHome);
        test::SetEnvironment("HOME", c.home);
        EXPECT_EQ(UserDatabasePath().lexically_normal(),
                  std::filesystem::path(c.expected).lexically_normal());
    }
    // Back to the test's own folder, for the tests after this one.
    const std::string own = test::TestUserDataDir().string();
    test::SetEnvironment("XDG_DATA_HOME", own.c_str());
    test::SetEnvironment("HOME", own.c_str());
    EXPECT_EQ(UserDatabasePath(), test::TestUserDatabase());
}

TEST(SignatureDatabase, FifoMeansNoDatabase) {
    const test::TTempDir dir;
    // A FIFO would otherwise hold the open up until some writer came along.
    const auto fifo = dir.Path() / "fifo" / "Signs.txt";
    std::filesystem::create_directory(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(OpenDatabase(fifo), nullptr);
}

TEST(SignatureDatabase, UnreadableDatabaseRaisesAccessDenied) {
    const test::TTempDir dir;
    const auto path = dir.Write("Signs.txt", "[A=60]\n");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    const auto check = [&path] {
        try {
            OpenDatabase(path);
        } catch (const EInOutError& error) {
            return error.Code() == 5 && std::string(error.what()) == "File access denied";
        }
        return false;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    // Permissions do not stop root: try as an unprivileged user in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop root privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SignatureDatabase, FailedReadRaisesTheSystemsNumber) {
    // Reading this file at offset 0 fails with EIO: a read error on a file that opened fine.
    const std::filesystem::path memory = "/proc/self/mem";
    if (!std::filesystem::exists(memory)) GTEST_SKIP() << "no /proc";
    const TMemorySource file(EntryBytes);
    try {
        SignInfo(file, 0, memory);
        FAIL() << "no error raised";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.Code(), EIO);
        EXPECT_STREQ(error.what(), ("I/O error " + std::to_string(EIO)).c_str());
    }
}

TEST(SignatureDatabase, MapsSystemErrorsToTheirCounterparts) {
    const struct {
        int systemCode;
        int code;
        std::string message;
    } cases[] = {
        {ENOENT, 2, "File not found"},
        {ENOTDIR, 3, "Invalid filename"},
        {ENAMETOOLONG, 3, "Invalid filename"},
        {ELOOP, 3, "Invalid filename"},
        {EMFILE, 4, "Too many open files"},
        {ENFILE, 4, "Too many open files"},
        {EACCES, 5, "File access denied"},
        {EPERM, 5, "File access denied"},
        {EIO, EIO, "I/O error " + std::to_string(EIO)},
        {ENOSPC, ENOSPC, "I/O error " + std::to_string(ENOSPC)},
        {ENETUNREACH, ENETUNREACH, "I/O error " + std::to_string(ENETUNREACH)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemCode);
        const EInOutError error = InOutErrorFromSystem(c.systemCode);
        EXPECT_EQ(error.Code(), c.code);
        EXPECT_EQ(error.what(), c.message);
    }
}

}  // namespace
}  // namespace tarsik::platform
