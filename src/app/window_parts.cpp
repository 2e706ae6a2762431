/*
 * Builds the widgets for the main and settings windows from the models in the context. Both
 * functions return a new widget without a parent, so the caller must take ownership.
 */
#include "app/window_parts.h"

#include "ui/main/main_view.h"
#include "ui/onboarding/onboarding_dialog.h"
#include "ui/receiver/pairing_card.h"
#include "ui/settings/settings_window.h"

namespace lumi::app {

QWidget* makeMainView(const AppContext& context, platform::Defaults& defaults) {
    ui::MainView::Parts parts;
    parts.pairingCard = [](const QString& hostName, const QString& code, std::function<void(bool)> answer) {
        return ui::PairingCard::make(hostName, code, std::move(answer));
    };
    auto* view = new ui::MainView(context.hostModel, *context.receiverModel, *context.settings, *context.ui,
                                  std::move(parts));
    // The model is built through this callback, which copies the two pointers because `context` is
    // only borrowed for the call. `defaults` is held by reference and must outlive the callback.
    ui::presentOnboarding(view, *context.ui, [state = context.ui, host = context.hostModel, &defaults] {
        return ui::onboardingModelOf(*state, defaults, host);
    });
    return view;
}

QWidget* makeSettingsView(const AppContext& context) {
    return new ui::SettingsWindow(
        ui::settingsModelOf(*context.settings, *context.receiverModel, context.hostModel));
}

}  // namespace lumi::app
