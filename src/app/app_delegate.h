#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/main_menu.h"
#include "app/status_menu.h"
#include "core/shell/app_settings.h"
#include "core/shell/ui_state.h"
#include "host/controller/system_host.h"
#include "platform/fs/defaults.h"
#include "platform/login/login_item.h"
#include "platform/queue/queue.h"
#include "platform/queue/subscription.h"
#include "receiver/controller/receiver_controller.h"

namespace lumi::app {

// The receiver role as the delegate holds it: the controller, and the full-screen window its video is
// shown in (presented while a stream runs).
struct ReceiverRole {
    std::shared_ptr<receiver::ReceiverController> controller;
    std::function<void(bool on)> present;
    std::shared_ptr<void> window;  // whatever keeps the window alive
};

// Owns every long-lived object of the program (the roles, the settings, the windows, the menus), builds
// and wires them at launch in a fixed order, answers reopen, and runs the one shutdown of every end.
// Thread: the GUI thread, which is the main queue.
class AppDelegate {
  public:
    struct Options {
        bool demo = false;             // "--demo"
        bool launchedAtLogin = false;  // "--launched-at-login"
    };

    // How each piece is made, one per launch step; the program gives the machine's own (AppParts), tests
    // give fakes that record. Every hook is called on the GUI thread.
    struct Parts {
        std::shared_ptr<platform::Queue> mainQueue;
        platform::Defaults* defaults = nullptr;
        platform::LoginItem* loginItem = nullptr;
        std::function<void()> checkLocation;  // may move the program and end the process
        std::function<void()> recordLaunch;
        std::function<ReceiverRole()> makeReceiver;
        std::function<std::unique_ptr<host::SystemHost>()> makeHost;  // null result: no host role
        std::function<void(host::HostController&, receiver::ReceiverController&)> applyDemo;
        std::function<bool()> runsOutsideApplications;
        std::function<void()> offerMove;
        // The windows' contents; empty: a plain placeholder.
        std::function<QWidget*(const AppContext&)> makeMainView;
        std::function<QWidget*(const AppContext&)> makeSettingsView;
        std::function<bool()> trayAvailable;
        std::function<bool()> onboardingDone;
        // The probe actions of the menus, and the statistics overlay's switch.
        std::function<void()> runSelfTest;
        std::function<void()> createReport;
        std::function<void()> copyDiagnostics;
        std::function<void()> resetProbe;
        // Ends the event loop once the shutdown is over.
        std::function<void()> quitLoop;
    };

    AppDelegate(Options options, Parts parts);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The launch sequence, in order: menu, move check, launch event, receiver (told of screens added and
    // removed), host (and the demo), hooks, main window, presentation hook, the receiver switch binding,
    // status menu, permission events, the window shown unless launched at login (with a tray), the
    // onboarding flag.
    void launch();
    // Another launch of the program (the application menu, a login launch racing a manual one): the main
    // window comes to the front unless the receiver is shown full screen.
    void reopen();
    void showMainWindow();
    void showSettings();

    // Every end runs this once: the receiver's session ends with its bye and the display modes are put
    // back, the inhibitors and the pointer grab are released, every host session ends with its bye and
    // our virtual displays go. `done` runs on the main queue when the byes have left; a second call
    // waits for the first's end (at once when it is over). Safe at any point of the launch: what was not
    // built is not touched.
    void shutdown(std::function<void()> done = {});
    // The menu's "Quitter": the shutdown, then the event loop ends.
    void quit();
    bool shutDown() const { return shutdownStarted_; }

    // For the windows and the tests.
    const AppContext& context() const { return context_; }
    QMainWindow* mainWindow() const { return window_; }
    QWidget* settingsWindow() const { return settingsWindow_; }
    StatusMenu* statusMenu() const { return statusMenu_.get(); }
    MainMenu* mainMenu() const { return mainMenu_.get(); }
    // The main menu's shortcuts that every window of ours adds (the full-screen one too).
    QList<QAction*> everyWindowActions() const {
        return mainMenu_ ? mainMenu_->everyWindowActions() : QList<QAction*>{};
    }
    bool presenting() const { return presenting_; }

  private:
    void buildMainWindow();
    void presentationChanged(bool on);
    void toggleStats();

    Options options_;
    Parts parts_;
    std::unique_ptr<core::AppSettings> settings_;
    core::UIState ui_;
    AppContext context_;
    ReceiverRole receiver_;
    std::unique_ptr<host::SystemHost> host_;
    std::unique_ptr<MainMenu> mainMenu_;
    QPointer<QMainWindow> window_;
    QPointer<QWidget> settingsWindow_;
    std::unique_ptr<StatusMenu> statusMenu_;
    std::vector<platform::Subscription> subscriptions_;
    std::vector<QMetaObject::Connection> screenWatch_;
    bool presenting_ = false;
    bool shutdownStarted_ = false;
    bool shutdownFinished_ = false;
    // Whoever asked for the shutdown while it was under way: told when it is over.
    std::vector<std::function<void()>> shutdownWaiters_;
};

}  // namespace lumi::app
