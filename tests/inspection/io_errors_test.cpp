#include <gtest/gtest.h>

#include "inspection/io/InOutError.h"

namespace tarsik {
namespace {

// A failing read of the inspected file is that file's error: no handler of the database's errors
// may take it, in whatever order the handlers stand, and the reverse.
TEST(IoErrorsTest, FileAndDatabaseErrorsAreNotEachOther) {
    const auto caughtAsDatabaseError = [](auto raise) {
        try {
            raise();
        } catch (const EInOutError&) {
            return true;
        } catch (const EFileReadError&) {
            return false;
        }
        return false;
    };
    EXPECT_FALSE(caughtAsDatabaseError([] { throw EFileReadError(5, "Input/output error"); }));
    EXPECT_TRUE(caughtAsDatabaseError([] { throw EInOutError(5); }));

    const EFileReadError error(5, "Input/output error");
    EXPECT_EQ(error.Code(), 5);
    EXPECT_STREQ(error.what(), "Input/output error");
}

}  // namespace
}  // namespace tarsik
