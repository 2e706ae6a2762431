// "onboarding", "onboarding-permissions", "onboarding-ready" (the guide's pages) and "settings",
// "settings-image", "settings-control" (the settings window's tabs), over the scene's models.
#include <QTabWidget>

#include "ui/onboarding/onboarding_dialog.h"
#include "ui/settings/settings_window.h"
#include "window_registry.h"

namespace lumi::uishot {
namespace {

std::unique_ptr<QWidget> guide(Scene& scene, int page) {
    auto dialog = std::make_unique<ui::OnboardingDialog>(
        ui::onboardingModelOf(scene.ui, scene.defaults, scene.hasHost ? &scene.host : nullptr));
    // Without a host there is no permissions page: the later pages move up.
    for (int i = 0; i < page && dialog->navigation().page() + 1 < dialog->navigation().count(); ++i)
        dialog->advance();
    return dialog;
}

std::unique_ptr<QWidget> settings(Scene& scene, int tab) {
    auto window = std::make_unique<ui::SettingsWindow>(
        ui::settingsModelOf(scene.settings, scene.receiver, scene.hasHost ? &scene.host : nullptr));
    window->tabs()->setCurrentIndex(tab);
    return window;
}

const bool guideWindowsRegistered =
    registerWindow("onboarding", [](Scene& s) { return guide(s, 0); }) &&
    registerWindow("onboarding-permissions", [](Scene& s) { return guide(s, 1); }) &&
    registerWindow("onboarding-ready", [](Scene& s) { return guide(s, 2); }) &&
    registerWindow("settings", [](Scene& s) { return settings(s, 0); }) &&
    registerWindow("settings-image", [](Scene& s) { return settings(s, 1); }) &&
    registerWindow("settings-control", [](Scene& s) { return settings(s, 2); });

}  // namespace
}  // namespace lumi::uishot
