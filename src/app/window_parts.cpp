#include "app/window_parts.h"

#include <memory>

#include "ui/main/main_view.h"
#include "ui/model/controller_models.h"
#include "ui/onboarding/onboarding_dialog.h"
#include "ui/receiver/pairing_card.h"
#include "ui/settings/settings_window.h"

namespace lumi::app {

namespace {

// The adapters a window reads, kept by a child created after the window's own children, so it goes
// after them (children are deleted in the order they were made) and every subscription ends first.
struct Models {
    std::unique_ptr<ui::ControllerHostModel> host;  // null: no host role
    std::unique_ptr<ui::ControllerReceiverModel> receiver;
};

class ModelKeeper : public QObject {
  public:
    ModelKeeper(QObject* owner, std::shared_ptr<Models> models)
        : QObject(owner), models_(std::move(models)) {}

  private:
    std::shared_ptr<Models> models_;
};

std::shared_ptr<Models> modelsOf(const AppContext& context) {
    auto models = std::make_shared<Models>();
    if (context.host) models->host = std::make_unique<ui::ControllerHostModel>(context.host);
    models->receiver = std::make_unique<ui::ControllerReceiverModel>(context.receiver);
    return models;
}

}  // namespace

QWidget* makeMainView(const AppContext& context, platform::Defaults& defaults) {
    auto models = modelsOf(context);
    ui::MainView::Parts parts;
    parts.pairingCard = [](const QString& hostName, const QString& code, std::function<void(bool)> answer) {
        return ui::PairingCard::make(hostName, code, std::move(answer));
    };
    auto* view = new ui::MainView(models->host.get(), *models->receiver, *context.settings, *context.ui,
                                  std::move(parts));
    ui::presentOnboarding(view, *context.ui, [state = context.ui, models, &defaults] {
        return ui::onboardingModelOf(*state, defaults, models->host.get());
    });
    new ModelKeeper(view, models);
    return view;
}

QWidget* makeSettingsView(const AppContext& context) {
    auto models = modelsOf(context);
    auto* window =
        new ui::SettingsWindow(ui::settingsModelOf(*context.settings, *models->receiver, models->host.get()));
    new ModelKeeper(window, models);
    return window;
}

}  // namespace lumi::app
