/*
 * Fills the controller's environment with the desktop's implementations and the caller's options,
 * then hands both to ReceiverController::make. Nothing is kept here, so the returned controller is
 * the only result.
 */
#include "receiver/controller/system_receiver.h"

#include "platform/power/power_assertions.h"
#include "platform/queue/main_queue.h"
#include "platform/system/session_watcher.h"
#include "receiver/display/desktop_local_display.h"
#include "receiver/status/network_status.h"

namespace lumi::receiver {

std::shared_ptr<ReceiverController> SystemReceiver::make(Options options) {
    // Settled once, because the controller and the network status must share the same queue.
    auto mainQueue = options.mainQueue ? options.mainQueue : platform::MainQueue::get();
    ReceiverController::Environment environment;
    environment.mainQueue = mainQueue;
    environment.power = platform::makeDesktopPowerAssertions();
    environment.display =
        options.showsOnScreen ? std::make_shared<DesktopLocalDisplay>() : LocalDisplay::none();
    environment.network = NetworkStatus::make(mainQueue);
    environment.defaults = options.defaults;
    environment.probe = options.probe;
    environment.service.bindAddress = options.bindAddress;
    environment.computerName = options.computerName;
    environment.activate = std::move(options.activate);
    // Only a factory is stored, so no watcher is made until it is called; with watchSession off,
    // the member keeps its default.
    if (options.watchSession) environment.watchSession = [] { return platform::makeDbusSessionWatcher(); };
    return ReceiverController::make(std::move(options.identity), options.folder, options.port,
                                    std::move(options.surface), std::move(environment));
}

}  // namespace lumi::receiver
