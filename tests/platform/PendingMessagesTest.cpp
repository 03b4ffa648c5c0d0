#include "platform/PendingMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

// The pump hands control to the event loop at its first call and then only once the interval
// has passed: the scan that calls it at every step stays fast.
TEST(PendingMessagesTest, ProcessesEventsAtMostOncePerInterval) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    int handled = 0;
    const auto post = [&] {
        QMetaObject::invokeMethod(
            &app, [&] { ++handled; }, Qt::QueuedConnection);
    };
    const auto pump = tarsik::platform::ThrottledMessagePump(200ms);

    post();
    pump();
    EXPECT_EQ(handled, 1);
    post();
    for (int i = 0; i < 1000; ++i) pump();
    EXPECT_EQ(handled, 1);
    std::this_thread::sleep_for(250ms);
    pump();
    EXPECT_EQ(handled, 2);
}
