#pragma once

#include <memory>

#include "platform/queue/queue.h"

namespace lumi::platform {

// The process-wide main queue. The app installs one that posts to the GUI event loop; tests install a
// TestLoop. Before anything is installed, tasks go to a serial queue labelled "lumitravex.main".
struct MainQueue {
    static std::shared_ptr<Queue> get();
    static void install(std::shared_ptr<Queue> queue);
};

}  // namespace lumi::platform
