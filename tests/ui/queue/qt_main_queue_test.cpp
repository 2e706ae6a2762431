#include "ui/queue/qt_main_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumi::ui {
namespace {

using namespace std::chrono_literals;

class QtMainQueueTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "qt_main_queue_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    // Runs the event loop until `done` holds (or a generous deadline passes).
    template <class F>
    bool runUntil(F done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::lock_guard lock(mutex);
            if (done()) return true;
        }
        return false;
    }

    static QCoreApplication* app_;
    std::shared_ptr<QtMainQueue> queue = QtMainQueue::make();
    std::mutex mutex;
};
QCoreApplication* QtMainQueueTest::app_ = nullptr;

TEST_F(QtMainQueueTest, TasksFromAnotherThreadRunOnTheGuiThreadInOrder) {
    std::vector<int> ran;
    bool allOnGui = true;
    bool currentInside = true;
    bool currentOutside = true;
    std::thread other([&] {
        currentOutside = queue->isCurrent();
        for (int i = 0; i < 200; ++i)
            queue->async([&, i] {
                std::lock_guard lock(mutex);
                ran.push_back(i);
                allOnGui = allOnGui && QThread::currentThread() == QCoreApplication::instance()->thread();
                currentInside = currentInside && queue->isCurrent();
            });
    });
    other.join();
    ASSERT_TRUE(runUntil([&] { return ran.size() == 200; }));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(ran[i], i);
    EXPECT_TRUE(allOnGui);
    EXPECT_TRUE(currentInside);
    EXPECT_FALSE(currentOutside);
}

// Delayed tasks fire by deadline, never before it, and a cancelled one never fires; the delay counts
// from the call even when the GUI thread is busy meanwhile.
TEST_F(QtMainQueueTest, DelayedTasksFireInDeadlineOrderAndNotEarly) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<char, Clock::duration>> fired;
    const auto start = Clock::now();
    auto record = [&](char name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            fired.emplace_back(name, Clock::now() - start);
        };
    };
    std::thread other([&] { queue->asyncAfter(60ms, record('c')); });
    other.join();
    queue->asyncAfter(40ms, record('b'));
    queue->asyncAfter(20ms, record('x')).cancel();
    queue->asyncAfter(10ms, record('a'));
    // The GUI thread is busy past every deadline; 'd', asked for then, is due 30 ms after. Had the
    // delays counted from when the GUI thread got to them, 'c' (60 ms) would come after 'd'.
    std::this_thread::sleep_for(100ms);
    queue->asyncAfter(30ms, record('d'));
    ASSERT_TRUE(runUntil([&] { return fired.size() == 4; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(fired.size(), 4u);
    std::string order;
    for (const auto& [name, at] : fired) order += name;
    EXPECT_EQ(order, "abcd");
    EXPECT_GE(fired[0].second, 10ms);
    EXPECT_GE(fired[3].second, 130ms);
}

// When Qt's loop is gone (the X server died), the end still runs what it posts, on the calling thread.
TEST_F(QtMainQueueTest, ADivertedQueueRunsItsTasksAndTimersInDrain) {
    queue->divert();
    std::vector<int> ran;
    queue->asyncAfter(5ms, [&] { ran.push_back(2); });
    std::thread([&] { queue->async([&] { ran.push_back(1); }); }).join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran.empty()) << "nothing reaches Qt's loop any more";
    EXPECT_TRUE(queue->drainUntil([&] { return ran.size() == 2; }, 5s));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(queue->drainUntil([] { return false; }, 10ms));
}

}  // namespace
}  // namespace lumi::ui
