#include "ui/settings/settings_model.h"

#include "platform/log/log.h"

namespace lumi::ui {

void forgetPairedDevices(const SettingsModel& model) {
    platform::Log::session().info("forgetting every paired device{}",
                                  model.host ? " (receiver and host roles)" : " (receiver role)");
    if (model.forgetTrustedHosts) model.forgetTrustedHosts();
    if (model.host && model.host->forgetPairedReceivers) model.host->forgetPairedReceivers();
}

}  // namespace lumi::ui
