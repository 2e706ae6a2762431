/*
 * Holds the process-wide wait loop, with a sleeping one made on first use if none was installed.
 * Installing replaces it for later `shared` calls; callers holding the old loop keep it alive.
 */
#include "platform/display/run_loop.h"

#include <thread>

#include "platform/display/installed_service.h"
#include "platform/queue/clock.h"

namespace lumi::platform {

namespace {
InstalledService<RunLoop>& installedLoop() {
    static InstalledService<RunLoop> installed;
    return installed;
}
}  // namespace

std::shared_ptr<RunLoop> RunLoop::shared() {
    return installedLoop().get([] { return std::make_shared<SleepingRunLoop>(); });
}

void RunLoop::install(std::shared_ptr<RunLoop> loop) {
    installedLoop().install(std::move(loop));
}

double SleepingRunLoop::now() {
    // Nanoseconds to seconds: 1500000000 gives 1.5.
    return static_cast<double>(monotonicNanos()) / 1e9;
}

void SleepingRunLoop::runFor(std::chrono::nanoseconds slice) {
    std::this_thread::sleep_for(slice);
}

}  // namespace lumi::platform
