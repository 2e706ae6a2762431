/*
 * Turns a wait into a nested Qt event loop on the GUI thread and into a plain sleep elsewhere.
 */
#include "ui/queue/qt_run_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <thread>

#include "platform/queue/clock.h"

namespace lumi::ui {

double QtRunLoop::now() {
    return static_cast<double>(platform::monotonicNanos()) / 1e9;
}

void QtRunLoop::runFor(std::chrono::nanoseconds slice) {
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        std::this_thread::sleep_for(slice);
        return;
    }
    QEventLoop loop;
    // Rounded up to the timer's whole milliseconds, so a slice of 1.2 ms waits 2 ms rather than 1.
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(slice), Qt::PreciseTimer, &loop,
                       &QEventLoop::quit);
    loop.exec();
}

}  // namespace lumi::ui
