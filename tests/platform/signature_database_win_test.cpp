// Windows reports its own error codes, which are the codes the messages are keyed by.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/SignatureDatabase.h"
#include "tests/support/UserData.h"

namespace tarsik::platform {
namespace {

// The user's database lies in the local application data folder: %LOCALAPPDATA% when it is an
// absolute path, else the known folder the system keeps for it.
TEST(UserDatabasePath, LiesInTheLocalApplicationDataFolder) {
    test::SetEnvironment("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
    EXPECT_EQ(UserDatabasePath(),
              std::filesystem::path(L"C:\\Users\\u\\AppData\\Local\\Tarsik\\Signs.txt"));
    for (const char* value : {static_cast<const char*>(nullptr), "relative"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        test::SetEnvironment("LOCALAPPDATA", value);
        const std::filesystem::path known = UserDatabasePath();
        EXPECT_TRUE(known.is_absolute()) << known;
        EXPECT_EQ(known.parent_path().filename(), "Tarsik");
        EXPECT_EQ(known.filename(), "Signs.txt");
    }
    // Back to the test's own folder, for the tests after this one.
    test::SetEnvironment("LOCALAPPDATA", test::TestUserDataDir().string().c_str());
    EXPECT_EQ(UserDatabasePath(), test::TestUserDatabase());
}

TEST(SignatureDatabase, SystemErrorsKeepTheirCodes) {
    const struct {
        int systemCode;
        const char* message;
    } cases[] = {
        {2, "File not found"},       // ERROR_FILE_NOT_FOUND
        {3, "Invalid filename"},     // ERROR_PATH_NOT_FOUND
        {4, "Too many open files"},  // ERROR_TOO_MANY_OPEN_FILES
        {5, "File access denied"},   // ERROR_ACCESS_DENIED
        {32, "I/O error 32"},        // ERROR_SHARING_VIOLATION
        {33, "I/O error 33"},        // ERROR_LOCK_VIOLATION
        {112, "I/O error 112"},      // ERROR_DISK_FULL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemCode);
        const EInOutError error = InOutErrorFromSystem(c.systemCode);
        EXPECT_EQ(error.Code(), c.systemCode);
        EXPECT_STREQ(error.what(), c.message);
    }
}

}  // namespace
}  // namespace tarsik::platform
