#include "core/shell/app_settings.h"

namespace lumi::core {

namespace {
// A stored Boolean counts; so do the numbers 0 and 1 (older files); anything else reads as on.
bool storedReceiverEnabled(const platform::Defaults& defaults) {
    auto stored = defaults.getJson(AppSettings::receiverEnabledKey);
    if (!stored) return true;
    if (stored->is_boolean()) return stored->get<bool>();
    if (stored->is_number()) {
        double n = stored->get<double>();
        if (n == 0) return false;
        if (n == 1) return true;
    }
    defaults.reportIgnored(AppSettings::receiverEnabledKey, "a boolean");
    return true;
}
}  // namespace

AppSettings::AppSettings(platform::Defaults& defaults, platform::LoginItem& loginItem)
    : defaults_(defaults),
      loginItem_(loginItem),
      receiverEnabled_(storedReceiverEnabled(defaults)),
      openAtLogin_(loginItem.isEnabled()) {}

void AppSettings::setReceiverEnabled(bool value) {
    receiverEnabled_.set(value);
    defaults_.setBool(receiverEnabledKey, value);
}

void AppSettings::setOpenAtLogin(bool value) {
    // An observer that assigns again while we talk to the login item (a switch echoing the spring-back)
    // is ignored: the item's real state has the last word, and the echo cannot recurse.
    if (applyingLogin_) return;
    applyingLogin_ = true;
    openAtLogin_.set(value);
    if (loginItem_.isEnabled() != value && !loginItem_.setEnabled(value))
        openAtLogin_.set(loginItem_.isEnabled());
    applyingLogin_ = false;
}

}  // namespace lumi::core
