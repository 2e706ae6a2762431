#include "platform/display/run_loop.h"

#include <mutex>
#include <thread>

#include "platform/queue/clock.h"

namespace lumi::platform {

namespace {
std::mutex gLoopMutex;
std::shared_ptr<RunLoop>& installedLoop() {
    static std::shared_ptr<RunLoop> loop;
    return loop;
}
}  // namespace

std::shared_ptr<RunLoop> RunLoop::shared() {
    std::lock_guard lock(gLoopMutex);
    if (!installedLoop()) installedLoop() = std::make_shared<SleepingRunLoop>();
    return installedLoop();
}

void RunLoop::install(std::shared_ptr<RunLoop> loop) {
    std::lock_guard lock(gLoopMutex);
    installedLoop() = std::move(loop);
}

double SleepingRunLoop::now() {
    return static_cast<double>(monotonicNanos()) / 1e9;
}

void SleepingRunLoop::runFor(std::chrono::nanoseconds slice) {
    std::this_thread::sleep_for(slice);
}

}  // namespace lumi::platform
