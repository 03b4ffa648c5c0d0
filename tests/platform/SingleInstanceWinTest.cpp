// The lock on Windows is a named mutex: the system drops it with the last handle, so there is no
// folder or file to check, only who gets it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/SingleInstance.h"

using tarsik::platform::TInstanceLock;
using tarsik::platform::TInstanceLockResult;

namespace {

TEST(SingleInstanceTest, SecondLockFailsUntilTheFirstIsReleased) {
    // A name of the test's own, so that a running Tarsik is not disturbed.
    const std::string name = "Tarsik-test-" + std::to_string(std::random_device()());
    {
        const TInstanceLock first(name);
        ASSERT_EQ(first.Result(), TInstanceLockResult::Acquired);
        EXPECT_EQ(TInstanceLock(name).Result(), TInstanceLockResult::AlreadyHeld);
        EXPECT_EQ(TInstanceLock(name + "-other").Result(), TInstanceLockResult::Acquired);
    }
    EXPECT_EQ(TInstanceLock(name).Result(), TInstanceLockResult::Acquired);
}

// Pipe names are global on Windows: the user's identifier keeps one user's channel apart.
TEST(SingleInstanceTest, ChannelNameCarriesTheUsersIdentifier) {
    const auto channel = tarsik::platform::InstanceChannelName("Tarsik");
    ASSERT_TRUE(channel.has_value());
    EXPECT_EQ(channel->rfind("Tarsik-S-1-", 0), 0u) << *channel;
}

}  // namespace
