/*
 * Plays screensaver signals on a private D-Bus daemon and checks what ScreenLockMonitor reports.
 * PrivateBus starts the daemon, gives its address to the monitor and sends signals through
 * dbus-send; waitFor() then runs the TestLoop until the callback has filled a vector. The bus must
 * be up before the monitor starts, and the monitor before a signal is sent. The last test gives
 * addresses where no bus listens and expects an unlocked state without a call.
 */
#include "platform/session/screen_lock_monitor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/queue/test_loop.h"

namespace lumi::platform {
namespace {

// A session bus of the test's own, stopped by its process id.
class PrivateBus {
  public:
    // With --fork the command started by popen ends once the daemon runs, so pclose returns. The
    // address is read first and the process id second; without a first line the address stays
    // empty, which the test checks.
    PrivateBus() {
        FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile", "r");
        if (!out) return;
        char line[512] = {};
        if (fgets(line, sizeof line, out)) address_ = std::string(line, strcspn(line, "\n"));
        if (fgets(line, sizeof line, out)) pid_ = static_cast<pid_t>(std::atol(line));
        pclose(out);
    }
    ~PrivateBus() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    const std::string& address() const { return address_; }
    void emitActiveChanged(bool active) const {
        const std::string command = "dbus-send --bus='" + address_ +
                                    "' --type=signal /org/freedesktop/ScreenSaver "
                                    "org.freedesktop.ScreenSaver.ActiveChanged boolean:" +
                                    (active ? "true" : "false");
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

  private:
    std::string address_;
    pid_t pid_ = -1;
};

// A signal passes through other processes before it reaches the loop, so the loop is run again
// every 5 ms, for up to five seconds.
bool waitFor(TestLoop& loop, const std::vector<bool>& seen, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
        loop.runUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return seen.size() >= count;
}

TEST(ScreenLockMonitor, FollowsTheScreensaverOnTheSessionBus) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    auto loop = std::make_shared<TestLoop>();
    std::vector<bool> seen;
    // The system bus here has no logind: the monitor goes on with the screensaver alone.
    auto monitor = ScreenLockMonitor::start(loop, [&](bool locked) { seen.push_back(locked); },
                                            {bus.address(), bus.address()});
    EXPECT_FALSE(monitor->locked());
    // The match rules are in place once the monitor has started; a signal sent now is seen.
    bus.emitActiveChanged(true);
    ASSERT_TRUE(waitFor(*loop, seen, 1));
    EXPECT_TRUE(monitor->locked());
    bus.emitActiveChanged(true);  // no change, no call
    bus.emitActiveChanged(false);
    // The second entry must be the false: had the repeated true been passed on, seen would begin
    // with two trues.
    ASSERT_TRUE(waitFor(*loop, seen, 2));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(ScreenLockMonitor, NoBusMeansNeverLocked) {
    auto loop = std::make_shared<TestLoop>();
    bool called = false;
    auto monitor = ScreenLockMonitor::start(loop, [&](bool) { called = true; },
                                            {"unix:path=/nonexistent/bus", "unix:path=/nonexistent/bus"});
    EXPECT_FALSE(monitor->locked());
    loop->runUntilIdle();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace lumi::platform
