#pragma once

#include <memory>

#include "core/shell/app_settings.h"
#include "core/shell/ui_state.h"
#include "host/controller/host_controller.h"
#include "receiver/controller/receiver_controller.h"

namespace lumi::app {

// What the windows are built over: the two roles, the settings and the shared UI flags. One of each for
// the process, owned by the application delegate. Main thread only.
struct AppContext {
    std::shared_ptr<host::HostController> host;  // null: no host role
    std::shared_ptr<receiver::ReceiverController> receiver;
    core::AppSettings* settings = nullptr;
    core::UIState* ui = nullptr;
    bool demo = false;
};

}  // namespace lumi::app
