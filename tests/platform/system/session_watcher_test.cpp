#include "platform/system/session_watcher.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/queue/serial_queue.h"
#include "support/private_bus.h"

namespace lumi::platform {
namespace {

// What the watcher reported, as lines: "locked 1", "active 0", "sleep 1", "wake".
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    SessionWatcher::Handlers handlers() {
        return {[this](bool locked) { add(std::string("locked ") + (locked ? "1" : "0")); },
                [this](bool active) { add(std::string("active ") + (active ? "1" : "0")); },
                [this] { add("wake"); },
                [this](bool sleeping) { add(std::string("sleep ") + (sleeping ? "1" : "0")); }};
    }
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        changed.notify_all();
    }
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return lines.size() >= count; });
        return lines;
    }
};

class SessionWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v dbus-send >/dev/null") != 0) GTEST_SKIP() << "needs dbus-send";
        bus_ = test::PrivateBus::start();
        ASSERT_NE(bus_, nullptr);
    }
    std::unique_ptr<test::PrivateBus> bus_;
    std::shared_ptr<SerialQueue> queue_ = SerialQueue::make("lumitravex.test.watcher");
};

// One private bus plays both the system and the session bus. Without logind the state is the default;
// the screensaver's lock, the end of a suspend (not its start) reach the handlers.
TEST_F(SessionWatcherTest, FollowsTheScreensaverAndWakeSignals) {
    auto watcher = makeDbusSessionWatcher({bus_->address(), bus_->address()});
    Reports reports;
    EXPECT_EQ(watcher->start(queue_, reports.handlers()), (SessionWatcher::State{false, true}));
    ASSERT_EQ(bus_->emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver.ActiveChanged",
                         "boolean:true"),
              0);
    ASSERT_EQ(bus_->emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForSleep",
                         "boolean:true"),
              0);
    ASSERT_EQ(bus_->emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager.PrepareForSleep",
                         "boolean:false"),
              0);
    ASSERT_EQ(bus_->emit("/org/gnome/ScreenSaver", "org.gnome.ScreenSaver.ActiveChanged", "boolean:false"),
              0);
    EXPECT_EQ(reports.waitFor(5),
              (std::vector<std::string>{"locked 1", "sleep 1", "sleep 0", "wake", "locked 0"}));
    watcher->stop();
}

// The bus going away must not end the process (libdbus's default for bus connections), and a watcher
// without any bus still starts and stops.
TEST_F(SessionWatcherTest, SurvivesTheBusGoingAwayAndWorksWithoutOne) {
    auto watcher = makeDbusSessionWatcher({bus_->address(), bus_->address()});
    Reports reports;
    watcher->start(queue_, reports.handlers());
    bus_->kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    watcher->stop();

    auto without = makeDbusSessionWatcher({"unix:path=/nonexistent/bus", "unix:path=/nonexistent/bus"});
    EXPECT_EQ(without->start(queue_, reports.handlers()), (SessionWatcher::State{false, true}));
    without->stop();
    EXPECT_TRUE(reports.lines.empty());
}

}  // namespace
}  // namespace lumi::platform
