#pragma once

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <vector>

#include "app/app_context.h"
#include "app/status_menu_model.h"
#include "platform/queue/subscription.h"

namespace lumi::app {

// Fills `menu` with `entries` (separators, titles, checks, shortcuts); choosing one calls `choose` with it,
// queued, since what the choice changes may rebuild the menu and delete the action.
void fillStatusMenu(QMenu& menu, const std::vector<StatusMenuEntry>& entries,
                    std::function<void(const StatusMenuEntry&)> choose);

// The status item: a tray icon (tooltip "Lumitravex"; idle, or active while a stream runs in either
// role) whose menu opens on a left or a right click and is rebuilt when it opens and whenever the roles
// or the settings change (some tray hosts never say that the menu opens). Without a tray host the same
// entries fill a menu of the main window's menu bar. A thin adapter over statusMenuEntries. Thread: the GUI
// thread.
class StatusMenu {
  public:
    struct Hooks {
        std::function<void()> openWindow;
        std::function<void()> onSelfTest;
        std::function<void()> onReport;
        std::function<void()> quit;
    };

    // `tray`: show the icon in the system tray.
    StatusMenu(const AppContext& context, Hooks hooks, bool tray);
    ~StatusMenu();

    // The menu the entries are kept in: the tray's, or the one to put in the main window's menu bar.
    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    bool iconActive() const { return active_; }
    static QIcon icon(bool active);
    // Runs one entry as choosing it would.
    void choose(const StatusMenuEntry& entry);
    void rebuild();
    // From now on the menu and the icon stay as they are (the program is ending).
    void stopFollowing() { subscriptions_.clear(); }

  private:
    void updateIcon();

    AppContext context_;
    Hooks hooks_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::vector<platform::Subscription> subscriptions_;
    bool active_ = false;
};

}  // namespace lumi::app
