#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>

// For the start-up benchmark: with TARSIK_FIRST_PAINT_EXIT set, the first paint of window prints
// the monotonic clock in nanoseconds on standard output and ends the process at once, so that the
// time from process start to a drawn window is measured from inside. Off by default.
class TFirstPaintProbe : public QObject {
public:
    static void WatchIfAsked(QWidget* window) {
        if (qEnvironmentVariableIsSet("TARSIK_FIRST_PAINT_EXIT"))
            window->installEventFilter(new TFirstPaintProbe(window));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("%lld\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            std::_Exit(0);  // no teardown: its cost is not start-up
        }
        return QObject::eventFilter(watched, event);
    }

private:
    explicit TFirstPaintProbe(QObject* parent) : QObject(parent) {}
};
