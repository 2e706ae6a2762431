#pragma once

#include "platform/fs/defaults.h"
#include "platform/login/login_item.h"
#include "platform/queue/published.h"

namespace lumi::core {

// The two application switches the windows and menus bind to: whether this computer offers itself as a
// screen (`receiverEnabled`, kept in the defaults under "receiverEnabled") and whether the program opens
// at login (`openAtLogin`, a mirror of the login item, never stored in the defaults). Created once by the
// application; main thread only.
class AppSettings {
  public:
    static constexpr const char* receiverEnabledKey = "receiverEnabled";

    // Reads the default and the login item once; both must outlive the settings.
    AppSettings(platform::Defaults& defaults, platform::LoginItem& loginItem);

    // Subscribers get the current value at once, then every assigned value.
    const platform::Published<bool>& receiverEnabled() const { return receiverEnabled_; }
    const platform::Published<bool>& openAtLogin() const { return openAtLogin_; }

    // Publishes the value, then writes it to the defaults, even when it did not change.
    void setReceiverEnabled(bool value);
    // Publishes the value and changes the login item to match; when the item refuses, publishes its real
    // state again, so a bound switch springs back.
    void setOpenAtLogin(bool value);

  private:
    platform::Defaults& defaults_;
    platform::LoginItem& loginItem_;
    platform::Published<bool> receiverEnabled_;
    platform::Published<bool> openAtLogin_;
    bool applyingLogin_ = false;
};

}  // namespace lumi::core
