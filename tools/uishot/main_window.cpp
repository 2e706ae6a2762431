// "main": the main window over the scene's models.
#include "ui/main/main_view.h"
#include "window_registry.h"

namespace lumi::uishot {
namespace {

std::unique_ptr<QWidget> mainWindow(Scene& scene) {
    return std::make_unique<ui::MainView>(scene.hasHost ? &scene.host : nullptr, scene.receiver,
                                          scene.settings, scene.ui);
}

const bool mainRegistered = registerWindow("main", mainWindow);

}  // namespace
}  // namespace lumi::uishot
