#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/queue/serial_queue.h"
#include "platform/queue/test_loop.h"

using namespace lumi::platform;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThread) {
    auto queue = SerialQueue::make("lumitravex.test.order");
    std::vector<int> seen;
    std::promise<void> done;
    EXPECT_FALSE(queue->isCurrent());
    for (int i = 0; i < 100; ++i) queue->async([&, i] { seen.push_back(i); });
    queue->async([&] {
        EXPECT_TRUE(queue->isCurrent());
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i;
    EXPECT_EQ(seen, expected);
}

TEST(SerialQueue, DelayedTaskRunsUnlessCancelled) {
    auto queue = SerialQueue::make("lumitravex.test.timer");
    std::atomic<int> fired{0};
    std::promise<void> done;
    auto cancelled = queue->asyncAfter(20ms, [&] { fired += 100; });
    queue->asyncAfter(30ms, [&] {
        fired += 1;
        done.set_value();
    });
    cancelled.cancel();
    cancelled.cancel();  // twice is harmless
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 1);
}

TEST(TestLoop, TimersFireInDeadlineOrderWhenTimeAdvances) {
    TestLoop loop;
    std::vector<std::string> log;
    const auto start = loop.clock().nowNanos();
    std::vector<std::uint64_t> firedAt;
    loop.asyncAfter(30ms, [&] {
        log.push_back("c");
        firedAt.push_back(loop.clock().nowNanos() - start);
    });
    loop.asyncAfter(10ms, [&] {
        log.push_back("a");
        firedAt.push_back(loop.clock().nowNanos() - start);
        // A timer set from a timer fires within the same advance when it falls due.
        loop.asyncAfter(5ms, [&] {
            log.push_back("b");
            firedAt.push_back(loop.clock().nowNanos() - start);
        });
    });
    auto cancelled = loop.asyncAfter(20ms, [&] { log.push_back("cancelled"); });
    loop.asyncAfter(30ms, [&] { log.push_back("d"); });  // same deadline: submission order
    loop.async([&] { log.push_back("now"); });
    cancelled.cancel();

    loop.advance(9ms);
    EXPECT_EQ(log, (std::vector<std::string>{"now"}));
    loop.advance(30ms);
    EXPECT_EQ(log, (std::vector<std::string>{"now", "a", "b", "c", "d"}));
    EXPECT_EQ(firedAt, (std::vector<std::uint64_t>{10'000'000, 15'000'000, 30'000'000}));
    EXPECT_EQ(loop.clock().nowNanos() - start, 39'000'000u);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(SerialQueue, LastReferenceMayBeDroppedFromItsOwnTask) {
    auto queue = SerialQueue::make("lumitravex.test.self");
    std::promise<void> released;
    auto* raw = queue.get();
    raw->async([q = std::move(queue), &released]() mutable {
        q.reset();  // destroys the queue on its own thread
        released.set_value();
    });
    EXPECT_EQ(released.get_future().wait_for(5s), std::future_status::ready);
}

// A queue released from its own task, or lingering after its owner let go, finishes its work even when
// the process exits meanwhile: exit waits for it, so it never runs into destroyed static objects.
TEST(SerialQueueDeathTest, ExitWaitsForQueuesStillFinishingTheirWork) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child shares the pipe below
    // Writes its byte when destroyed.
    struct Marker {
        int out = -1;
        ~Marker() {
            const char done = 'x';
            if (out >= 0) (void)!::write(out, &done, 1);
        }
    };
    for (const bool lingering : {false, true}) {
        SCOPED_TRACE(lingering ? "lingering" : "released from its own task");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        EXPECT_EXIT(
            {
                auto queue = SerialQueue::make("lumitravex.test.exit");
                auto marker = std::make_shared<Marker>();
                marker->out = fds[1];
                if (lingering) {
                    queue->linger(300ms, std::move(marker));
                    queue.reset();
                } else {
                    auto* raw = queue.get();
                    raw->async([q = std::move(queue), m = std::move(marker)]() mutable {
                        q.reset();
                        std::this_thread::sleep_for(300ms);
                        m.reset();
                    });
                }
                std::this_thread::sleep_for(50ms);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        ::close(fds[1]);
        char got = 0;
        EXPECT_EQ(::read(fds[0], &got, 1), 1) << "the work was cut short by the exit";
        ::close(fds[0]);
    }
}

// A lingering let go through its handle (the link it held has ended) drops what it held at once, rather
// than at the end of its delay, which the program's exit would otherwise wait for.
TEST(SerialQueue, LingeringLetGoEarlyReleasesWhatItHeld) {
    struct Marker {
        std::promise<void>* released = nullptr;
        ~Marker() { released->set_value(); }
    };
    std::promise<void> released;
    auto done = released.get_future();
    auto queue = SerialQueue::make("lumitravex.test.linger");
    auto marker = std::make_shared<Marker>();
    marker->released = &released;
    auto lingering = queue->linger(std::chrono::hours(1), std::move(marker));
    queue.reset();
    EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout) << "held while lingering";
    lingering.cancel();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << "still held after the let-go";
}

// The thread of a queue released from its own task still runs its thread-local objects' destructors after
// its last task (OpenSSL keeps such state): exit waits for the thread's very end, not only for its task.
TEST(SerialQueueDeathTest, ExitWaitsForTheThreadOfAReleasedQueueToEnd) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child shares the pipe below
    static int out = -1;
    // Slow to go, then writes its byte.
    struct ThreadState {
        ~ThreadState() {
            std::this_thread::sleep_for(200ms);
            const char done = 'x';
            (void)!::write(out, &done, 1);
        }
    };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    out = fds[1];
    EXPECT_EXIT(
        {
            auto queue = SerialQueue::make("lumitravex.test.tls");
            std::promise<void> released;
            auto* raw = queue.get();
            raw->async([q = std::move(queue), &released]() mutable {
                thread_local ThreadState state;
                (void)state;
                q.reset();
                released.set_value();
            });
            released.get_future().wait();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::close(fds[1]);
    char got = 0;
    EXPECT_EQ(::read(fds[0], &got, 1), 1) << "the process left while the queue's thread was still ending";
    ::close(fds[0]);
}

// A timer's owner may cancel it from another thread after the test's loop is gone.
TEST(TestLoopTest, ACancelAfterTheLoopIsGoneDoesNothing) {
    auto loop = std::make_unique<TestLoop>();
    auto handle = loop->asyncAfter(std::chrono::seconds(1), [] {});
    loop.reset();
    handle.cancel();
}

// The thread that drives the loop is its own, inside a task or not, as the main thread is the main
// queue's; another thread is not, even while a task runs.
TEST(TestLoopTest, TheDrivingThreadIsTheLoopsOwn) {
    TestLoop loop;
    EXPECT_TRUE(loop.isCurrent());
    bool inTask = false;
    bool fromOther = true;
    loop.async([&] {
        inTask = loop.isCurrent();
        std::thread([&] { fromOther = loop.isCurrent(); }).join();
    });
    loop.runUntilIdle();
    EXPECT_TRUE(inTask);
    EXPECT_FALSE(fromOther);

    // A loop driven from another thread belongs to that one from then on.
    std::thread([&] { loop.runUntilIdle(); }).join();
    EXPECT_FALSE(loop.isCurrent());
    loop.runUntilIdle();
    EXPECT_TRUE(loop.isCurrent());
}
