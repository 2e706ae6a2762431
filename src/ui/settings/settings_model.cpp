/*
 * Connects the settings window to the objects that own its values: settingsModelOf() pairs each
 * owner's published state with its setter, and forgetPairedDevices() runs the forget actions
 * stored in such a model. The lambdas hold references and pointers to the owners, so the owners
 * must outlive the model and its copies.
 */
#include "ui/settings/settings_model.h"

#include "platform/log/log.h"

namespace lumi::ui {

void forgetPairedDevices(const SettingsModel& model) {
    platform::Log::session().info("forgetting every paired device{}",
                                  model.host ? " (receiver and host roles)" : " (receiver role)");
    // Calling an empty std::function throws, so each action is tested first; a model without a
    // host skips the second one.
    if (model.forgetTrustedHosts) model.forgetTrustedHosts();
    if (model.host && model.host->forgetPairedReceivers) model.host->forgetPairedReceivers();
}

SettingsModel settingsModelOf(core::AppSettings& settings, ReceiverModel& receiver, HostModel* host) {
    SettingsModel model;
    model.openAtLogin =
        bound<bool>(settings.openAtLogin(), [&settings](bool on) { settings.setOpenAtLogin(on); });
    model.receiverEnabled =
        bound<bool>(settings.receiverEnabled(), [&settings](bool on) { settings.setReceiverEnabled(on); });
    const auto& r = receiver.state();
    model.showStats = boundField<ReceiverState, bool>(
        r, &ReceiverState::showStatsOverlay, [&receiver](bool on) { receiver.setShowStatsOverlay(on); });
    model.forwardsKeyboard = boundField<ReceiverState, bool>(
        r, &ReceiverState::forwardsKeyboard, [&receiver](bool on) { receiver.setForwardsKeyboard(on); });
    model.forgetTrustedHosts = [&receiver] { receiver.forgetTrustedHosts(); };
    // A null host leaves model.host empty, and the window then leaves out the host's controls.
    if (host) {
        const auto& h = host->state();
        SettingsModel::Host m;
        m.autoConnect = boundField<HostState, bool>(h, &HostState::autoConnect,
                                                    [host](bool on) { host->setAutoConnect(on); });
        m.profile = boundField<HostState, core::QualityProfile>(
            h, &HostState::profile, [host](core::QualityProfile p) { host->setProfile(p); });
        m.localCursor = boundField<HostState, bool>(h, &HostState::localCursor,
                                                    [host](bool on) { host->setLocalCursor(on); });
        m.allowsTouchControl = boundField<HostState, bool>(
            h, &HostState::allowsTouchControl, [host](bool on) { host->setAllowsTouchControl(on); });
        // Watched only, with no setter: the permission is requested through requestAccessibility
        // and its state is read back from the host.
        m.accessibilityGranted = watchedField(h, &HostState::hasAccessibilityPermission);
        m.requestAccessibility = [host] { host->requestAccessibilityPermission(); };
        m.forgetPairedReceivers = [host] { host->forgetPairedReceivers(); };
        model.host = std::move(m);
    }
    return model;
}

}  // namespace lumi::ui
