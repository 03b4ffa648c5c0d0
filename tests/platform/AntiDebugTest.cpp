#include "platform/AntiDebug.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using tarsik::platform::TracerPidOf;

TEST(AntiDebugTest, ReadsTheTracerFromStatusText) {
    const struct {
        std::string_view text;
        std::optional<long> tracer;
    } cases[] = {
        {"Name:\ttarsik\nState:\tR\nTracerPid:\t0\nUid:\t0\n", 0},
        {"Name:\ttarsik\nTracerPid:\t4242\n", 4242},
        {"TracerPid:   17", 17},
        {"Name:\ttarsik\nUid:\t0\n", std::nullopt},
        {"TracerPid:\tx\n", std::nullopt},
        {"TracerPid:\t-1\n", std::nullopt},
        {"NotTracerPid:\t5\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TracerPidOf(c.text), c.tracer) << c.text;
}
