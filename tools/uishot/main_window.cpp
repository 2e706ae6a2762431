// "main": the main window over the scene's models, with the pairing card the program gives it.
#include "ui/main/main_view.h"
#include "ui/receiver/pairing_card.h"
#include "window_registry.h"

namespace lumi::uishot {
namespace {

std::unique_ptr<QWidget> mainWindow(Scene& scene) {
    ui::MainView::Parts parts;
    parts.pairingCard = [](const QString& hostName, const QString& code, std::function<void(bool)> answer) {
        return ui::PairingCard::make(hostName, code, std::move(answer));
    };
    return std::make_unique<ui::MainView>(scene.hasHost ? &scene.host : nullptr, scene.receiver,
                                          scene.settings, scene.ui, std::move(parts));
}

const bool mainRegistered = registerWindow("main", mainWindow);

}  // namespace
}  // namespace lumi::uishot
