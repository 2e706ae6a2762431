#include "app/app_delegate.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

#include "core/probe/probe.h"
#include "platform/log/log.h"
#include "platform/queue/countdown.h"
#include "platform/queue/on_queue.h"
#include "ui/main/fitting_hosting_controller.h"

namespace lumi::app {

namespace {

using platform::Log;

// Until a window's real content is wired in: its title, centred.
QWidget* placeholder(const QString& text) {
    auto* widget = new QWidget();
    auto* layout = new QVBoxLayout(widget);
    auto* label = new QLabel(text, widget);
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(text);
    layout->addWidget(label);
    widget->setMinimumSize(420, 240);
    return widget;
}

void centre(QWidget& window) {
    window.adjustSize();
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
    }
}

void bringToFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

AppDelegate::AppDelegate(Options options, Parts parts) : options_(options), parts_(std::move(parts)) {
    settings_ = std::make_unique<core::AppSettings>(*parts_.defaults, *parts_.loginItem);
    context_.settings = settings_.get();
    context_.ui = &ui_;
    context_.demo = options_.demo;
}

AppDelegate::~AppDelegate() {
    for (const auto& connection : screenWatch_) QObject::disconnect(connection);
    subscriptions_.clear();
    statusMenu_.reset();
    delete settingsWindow_.data();
    delete window_.data();
    if (receiver_.controller) receiver_.controller->onPresentationChange = nullptr;
}

void AppDelegate::launch() {
    LUMI_ASSERT_ON_QUEUE(parts_.mainQueue.get());
    // 1. The main menu (installed in the main window's menu bar once it exists).
    mainMenu_ = std::make_unique<MainMenu>([this](MainMenuEntry::Command command) {
        using C = MainMenuEntry::Command;
        switch (command) {
            case C::about:
                // What a desktop's standard about box holds: the name and the version.
                QMessageBox::about(window_, "À propos de Lumitravex",
                                   QStringLiteral("Lumitravex " LUMI_VERSION));
                break;
            case C::settings:
                showSettings();
                break;
            case C::toggleStats:
                toggleStats();
                break;
            case C::copyDiagnostics:
                if (parts_.copyDiagnostics) parts_.copyDiagnostics();
                break;
            case C::runSelfTest:
                if (parts_.runSelfTest) parts_.runSelfTest();
                break;
            case C::createReport:
                if (parts_.createReport) parts_.createReport();
                break;
            case C::resetProbe:
                if (parts_.resetProbe) parts_.resetProbe();
                break;
            case C::hide:
                if (window_) window_->hide();
                if (settingsWindow_) settingsWindow_->hide();
                break;
            case C::quit:
                quit();
                break;
            default:
                break;
        }
    });
    // 2. The move into an Applications folder (skipped in the demonstration); may end the process here.
    if (!options_.demo && parts_.checkLocation) parts_.checkLocation();
    // 3. The launch event.
    if (parts_.recordLaunch) parts_.recordLaunch();
    // 4. The receiver role.
    receiver_ = parts_.makeReceiver();
    context_.receiver = receiver_.controller;
    // A screen added or removed: the next host gets the screens' facts as they are now, and a crossed
    // pointer comes back (the edge it crossed may be gone).
    if (qGuiApp) {
        const auto screensChanged = [this](QScreen*) { receiver_.controller->screensChanged(); };
        screenWatch_.push_back(QObject::connect(qGuiApp, &QGuiApplication::screenAdded, screensChanged));
        screenWatch_.push_back(QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, screensChanged));
    }
    // 5. The host role, then the demonstration's sample state.
    if (parts_.makeHost) host_ = parts_.makeHost();
    if (host_) context_.host = host_->controller();
    if (options_.demo && parts_.applyDemo && context_.host)
        parts_.applyDemo(*context_.host, *context_.receiver);
    // 6. The hooks the windows call, and where the program runs from.
    ui_.openSettings = [this] { showSettings(); };
    ui_.appOutsideApplications.set(!options_.demo && parts_.runsOutsideApplications &&
                                   parts_.runsOutsideApplications());
    ui_.moveToApplications = [this] {
        if (parts_.offerMove) parts_.offerMove();
    };
    // 7. The main window, then the full-screen presentation.
    buildMainWindow();
    receiver_.controller->onPresentationChange = [this](bool on) { presentationChanged(on); };
    // 8. The receiver switch: the current value at once, so the receiver advertises from launch.
    subscriptions_.push_back(settings_->receiverEnabled().subscribe([this](bool on) {
        if (options_.demo || shutdownStarted_) return;
        receiver_.controller->setEnabled(on);
    }));
    // 9. The status menu; without a tray host its entries join the main window's menu bar.
    const bool tray = parts_.trayAvailable && parts_.trayAvailable();
    StatusMenu::Hooks hooks;
    hooks.openWindow = [this] { showMainWindow(); };
    hooks.onSelfTest = [this] {
        if (parts_.runSelfTest) parts_.runSelfTest();
    };
    hooks.onReport = [this] {
        if (parts_.createReport) parts_.createReport();
    };
    hooks.quit = [this] { quit(); };
    statusMenu_ = std::make_unique<StatusMenu>(context_, std::move(hooks), tray);
    if (!tray && window_) window_->menuBar()->addMenu(statusMenu_->menu());
    // 10. The permission state, once.
    if (context_.host) {
        auto& probe = core::Probe::shared();
        probe.event("permission", "screen",
                    core::Probe::Values{{"granted", context_.host->hasScreenPermission() ? 1 : 0}});
        probe.event("permission", "accessibility",
                    core::Probe::Values{{"granted", context_.host->hasAccessibilityPermission() ? 1 : 0}});
    }
    // 11. The window, unless launched at login; with no tray the window is the only way in, so it shows.
    if (!options_.launchedAtLogin || !tray) showMainWindow();
    // 12. The onboarding, when it was never completed.
    if (!options_.demo && !(parts_.onboardingDone && parts_.onboardingDone())) ui_.showOnboarding.set(true);
    Log::session().info("launch complete ({}{}{})", tray ? "tray" : "no tray",
                        options_.launchedAtLogin ? ", at login" : "", options_.demo ? ", demo" : "");
}

void AppDelegate::buildMainWindow() {
    auto* window = new QMainWindow();
    window->setWindowTitle("Lumitravex");
    window->setAccessibleName("Lumitravex");
    window->setAttribute(Qt::WA_DeleteOnClose, false);  // closing hides it
    QWidget* content = parts_.makeMainView ? parts_.makeMainView(context_) : nullptr;
    // The content decides the size, within the screen's work area; the window then stays inside it.
    auto* hosting = new ui::FittingHostingController(content ? content : placeholder("Lumitravex"));
    window->setCentralWidget(hosting);
    if (mainMenu_) mainMenu_->install(*window->menuBar());
    hosting->refit();
    centre(*window);
    window_ = window;
}

void AppDelegate::showMainWindow() {
    if (!window_) return;
    bringToFront(*window_);
}

void AppDelegate::reopen() {
    Log::session().info("reopen requested");
    if (presenting_) return;
    showMainWindow();
}

void AppDelegate::showSettings() {
    if (!settingsWindow_) {
        QWidget* content = parts_.makeSettingsView ? parts_.makeSettingsView(context_) : nullptr;
        if (!content) content = placeholder("Réglages");
        content->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        content->setWindowTitle("Réglages");
        content->setAttribute(Qt::WA_DeleteOnClose, false);
        content->addActions(everyWindowActions());
        centre(*content);
        settingsWindow_ = content;
    }
    bringToFront(*settingsWindow_);
}

void AppDelegate::toggleStats() {
    if (receiver_.controller)
        receiver_.controller->setShowStatsOverlay(!receiver_.controller->showStatsOverlay());
}

void AppDelegate::presentationChanged(bool on) {
    presenting_ = on;
    if (receiver_.present) receiver_.present(on);
    // The end of a full-screen presentation brings the main window back.
    if (!on) showMainWindow();
}

void AppDelegate::shutdown(std::function<void()> done) {
    LUMI_ASSERT_ON_QUEUE(parts_.mainQueue.get());
    if (shutdownFinished_) {
        if (done) done();
        return;
    }
    if (done) shutdownWaiters_.push_back(std::move(done));
    if (shutdownStarted_) return;
    shutdownStarted_ = true;
    Log::session().info("shutdown: ending the sessions");
    // Nothing changes on screen any more: the menus stop following the roles.
    if (statusMenu_) statusMenu_->stopFollowing();
    const int parts = (receiver_.controller ? 1 : 0) + (host_ ? 1 : 0);
    auto byes = platform::Countdown::start(parts, parts_.mainQueue, std::chrono::seconds(3), [this] {
        shutdownFinished_ = true;
        Log::session().info("shutdown complete");
        auto waiters = std::move(shutdownWaiters_);
        for (auto& waiter : waiters) waiter();
    });
    if (receiver_.controller) {
        auto& receiver = *receiver_.controller;
        receiver.onPresentationChange = nullptr;
        receiver.stop(byes->part());
        // The mode is put back, the inhibitors go with the role, the pointer is let go by the stop.
        receiver.display()->restore();
        receiver.setEnabled(false);
        if (receiver_.present) receiver_.present(false);
        presenting_ = false;
    }
    if (host_) host_->terminate(byes->part());
}

void AppDelegate::quit() {
    shutdown([this] {
        if (parts_.quitLoop) parts_.quitLoop();
    });
}

}  // namespace lumi::app
