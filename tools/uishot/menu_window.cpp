// "menu": the status menu over the scene's models, its entries as the tray (or the menu bar) shows them.
#include <QMenu>

#include "app/status_menu.h"
#include "app/status_menu_model.h"
#include "window_registry.h"

namespace lumi::uishot {
namespace {

std::unique_ptr<QWidget> menuWindow(Scene& scene) {
    app::StatusMenuState state;
    state.receiverEnabled = scene.settings.receiverEnabled().get();
    state.hasHost = scene.hasHost;
    if (scene.hasHost) {
        const ui::HostState& host = scene.host.state().get();
        // As in the program's demonstration: the previewed sessions are pictures, not live sessions, so
        // no receiver is checked.
        for (const auto& r : host.receivers) state.receivers.push_back({r.id, r.name, false});
    }
    auto menu = std::make_unique<QMenu>();
    menu->setAccessibleName("Lumitravex");
    app::fillStatusMenu(*menu, app::statusMenuEntries(state), [](const app::StatusMenuEntry&) {});
    return menu;
}

const bool menuRegistered = registerWindow("menu", menuWindow);

}  // namespace
}  // namespace lumi::uishot
