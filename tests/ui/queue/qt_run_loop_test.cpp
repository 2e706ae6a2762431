#include "ui/queue/qt_run_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <memory>
#include <thread>
#include <vector>

namespace lumi::ui {
namespace {

// An application object for this test only (the other suites make their own).
std::unique_ptr<QCoreApplication> application() {
    static int argc = 1;
    static char name[] = "lumi_ui_tests";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

// A wait for a display keeps the GUI thread's loop turning: work posted to it runs during the wait, also
// work that waits in turn (a display made while another is being made).
TEST(QtRunLoop, SlicesRunTheGuiLoopAndMayNest) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    auto owned = application();
    auto& app = *owned;
    QtRunLoop loop;
    std::vector<int> ran;
    QTimer::singleShot(0, &app, [&] {
        ran.push_back(1);
        loop.runFor(std::chrono::milliseconds(20));  // nested wait
        ran.push_back(2);
    });
    QTimer::singleShot(5, &app, [&] { ran.push_back(3); });
    const double start = loop.now();
    for (int i = 0; i < 40 && ran.size() < 3; ++i) loop.runFor(std::chrono::milliseconds(10));
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 2}));
    EXPECT_GE(loop.now() - start, 0.02);

    // Off the GUI thread a slice only sleeps.
    bool otherRan = false;
    QTimer::singleShot(0, &app, [&] { otherRan = true; });
    std::thread([&] { loop.runFor(std::chrono::milliseconds(5)); }).join();
    EXPECT_FALSE(otherRan);
    loop.runFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(otherRan);
}

}  // namespace
}  // namespace lumi::ui
