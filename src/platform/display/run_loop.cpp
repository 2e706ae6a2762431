#include "platform/display/run_loop.h"

#include <mutex>
#include <thread>

#include "platform/queue/clock.h"

namespace lumi::platform {

namespace {
std::mutex gMutex;
std::shared_ptr<RunLoop>& installed() {
    static std::shared_ptr<RunLoop> loop;
    return loop;
}
}  // namespace

std::shared_ptr<RunLoop> RunLoop::shared() {
    std::lock_guard lock(gMutex);
    if (!installed()) installed() = std::make_shared<SleepingRunLoop>();
    return installed();
}

void RunLoop::install(std::shared_ptr<RunLoop> loop) {
    std::lock_guard lock(gMutex);
    installed() = std::move(loop);
}

double SleepingRunLoop::now() {
    return static_cast<double>(monotonicNanos()) / 1e9;
}

void SleepingRunLoop::runFor(std::chrono::nanoseconds slice) {
    std::this_thread::sleep_for(slice);
}

}  // namespace lumi::platform
