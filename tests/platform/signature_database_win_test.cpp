// Windows reports its own error codes, which are the codes the messages are keyed by.
#include <gtest/gtest.h>

#include <string>

#include "platform/SignatureDatabase.h"

namespace tarsik::platform {
namespace {

TEST(SignatureDatabase, SystemErrorsKeepTheirCodes) {
    const struct {
        int systemCode;
        const char* message;
    } cases[] = {
        {2, "File not found"},        // ERROR_FILE_NOT_FOUND
        {3, "Invalid filename"},      // ERROR_PATH_NOT_FOUND
        {4, "Too many open files"},   // ERROR_TOO_MANY_OPEN_FILES
        {5, "File access denied"},    // ERROR_ACCESS_DENIED
        {32, "I/O error 32"},         // ERROR_SHARING_VIOLATION
        {33, "I/O error 33"},         // ERROR_LOCK_VIOLATION
        {112, "I/O error 112"},       // ERROR_DISK_FULL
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
