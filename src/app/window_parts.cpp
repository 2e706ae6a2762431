#include "app/window_parts.h"

#include <memory>

#include "ui/controls/binding.h"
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

// One field of a model's state, seen as a value owned by the model.
template <class S, class T>
ui::Watched<T> watchedField(const platform::Published<S>& state, T S::*field) {
    ui::Watched<T> out;
    out.get = [&state, field] { return state.get().*field; };
    out.watch = ui::watched(state).watch;
    return out;
}

template <class S, class T>
ui::Bound<T> boundField(const platform::Published<S>& state, T S::*field, std::function<void(T)> set) {
    ui::Bound<T> out;
    static_cast<ui::Watched<T>&>(out) = watchedField(state, field);
    out.set = std::move(set);
    return out;
}

ui::OnboardingModel onboardingModel(core::UIState& state, platform::Defaults& defaults, ui::HostModel* host) {
    ui::OnboardingModel model;
    model.ui = &state;
    model.defaults = &defaults;
    if (host) {
        ui::OnboardingModel::Host h;
        h.screenGranted = watchedField(host->state(), &ui::HostState::hasScreenPermission);
        h.accessibilityGranted = watchedField(host->state(), &ui::HostState::hasAccessibilityPermission);
        h.requestScreen = [host] { host->requestScreenPermission(); };
        h.requestAccessibility = [host] { host->requestAccessibilityPermission(); };
        model.host = std::move(h);
    }
    return model;
}

ui::SettingsModel settingsModel(core::AppSettings& settings, ui::ReceiverModel& receiver,
                                ui::HostModel* host) {
    ui::SettingsModel model;
    model.openAtLogin =
        ui::bound<bool>(settings.openAtLogin(), [&settings](bool on) { settings.setOpenAtLogin(on); });
    model.receiverEnabled = ui::bound<bool>(settings.receiverEnabled(),
                                            [&settings](bool on) { settings.setReceiverEnabled(on); });
    const auto& r = receiver.state();
    model.showStats = boundField<ui::ReceiverState, bool>(
        r, &ui::ReceiverState::showStatsOverlay, [&receiver](bool on) { receiver.setShowStatsOverlay(on); });
    model.forwardsKeyboard = boundField<ui::ReceiverState, bool>(
        r, &ui::ReceiverState::forwardsKeyboard, [&receiver](bool on) { receiver.setForwardsKeyboard(on); });
    model.forgetTrustedHosts = [&receiver] { receiver.forgetTrustedHosts(); };
    if (host) {
        const auto& h = host->state();
        ui::SettingsModel::Host m;
        m.autoConnect = boundField<ui::HostState, bool>(h, &ui::HostState::autoConnect,
                                                        [host](bool on) { host->setAutoConnect(on); });
        m.profile = boundField<ui::HostState, core::QualityProfile>(
            h, &ui::HostState::profile, [host](core::QualityProfile p) { host->setProfile(p); });
        m.localCursor = boundField<ui::HostState, bool>(h, &ui::HostState::localCursor,
                                                        [host](bool on) { host->setLocalCursor(on); });
        m.allowsTouchControl = boundField<ui::HostState, bool>(
            h, &ui::HostState::allowsTouchControl, [host](bool on) { host->setAllowsTouchControl(on); });
        m.accessibilityGranted = watchedField(h, &ui::HostState::hasAccessibilityPermission);
        m.requestAccessibility = [host] { host->requestAccessibilityPermission(); };
        m.forgetPairedReceivers = [host] { host->forgetPairedReceivers(); };
        model.host = std::move(m);
    }
    return model;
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
    ui::presentOnboarding(view, *context.ui, [ui = context.ui, models, &defaults] {
        return onboardingModel(*ui, defaults, models->host.get());
    });
    new ModelKeeper(view, models);
    return view;
}

QWidget* makeSettingsView(const AppContext& context) {
    auto models = modelsOf(context);
    auto* window =
        new ui::SettingsWindow(settingsModel(*context.settings, *models->receiver, models->host.get()));
    new ModelKeeper(window, models);
    return window;
}

}  // namespace lumi::app
