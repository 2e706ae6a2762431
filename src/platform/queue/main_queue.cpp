/*
 * Keeps one process-wide queue behind a mutex, made by the first get() unless install() has set
 * one.
 */
#include "platform/queue/main_queue.h"

#include <mutex>

#include "platform/queue/serial_queue.h"

namespace lumi::platform {

namespace {
std::mutex gMainQueueMutex;
std::shared_ptr<Queue> gMain;
}  // namespace

std::shared_ptr<Queue> MainQueue::get() {
    std::lock_guard lock(gMainQueueMutex);
    if (!gMain) gMain = SerialQueue::make("lumitravex.main");
    return gMain;
}

void MainQueue::install(std::shared_ptr<Queue> queue) {
    std::lock_guard lock(gMainQueueMutex);
    // Whoever already holds the previous queue keeps it alive.
    gMain = std::move(queue);
}

}  // namespace lumi::platform
