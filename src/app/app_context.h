#pragma once

#include <memory>

#include "core/shell/app_settings.h"
#include "core/shell/ui_state.h"
#include "host/controller/host_controller.h"
#include "receiver/controller/receiver_controller.h"
#include "ui/model/host_model.h"
#include "ui/model/receiver_model.h"

namespace lumi::app {

// What the windows are built over: the two roles and the one model of each that the windows read, the
// settings and the shared UI flags. One of each for the process, owned by the application delegate. Main
// thread only.
struct AppContext {
    std::shared_ptr<host::HostController> host;  // null: no host role
    std::shared_ptr<receiver::ReceiverController> receiver;
    ui::HostModel* hostModel = nullptr;  // null: no host role
    ui::ReceiverModel* receiverModel = nullptr;
    core::AppSettings* settings = nullptr;
    core::UIState* ui = nullptr;
    bool demo = false;
};

}  // namespace lumi::app
