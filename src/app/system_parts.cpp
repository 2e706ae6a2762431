/*
 * Builds what AppDelegate needs from the machine and ties it together through one shared State.
 * The constructor makes the app folder, loads the identity into it, sets up the mover and starts
 * the encoder check. parts() then fills a set of closures that make the receiver, the host, the
 * views and the diagnostics only when they are called. Closures that need shared objects hold a
 * copy of the State pointer, so the State lives until the last of them is gone. The delegate is
 * read through the caller's pointer at each call and checked for null.
 */
#include "app/system_parts.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <cstdlib>

#include "app/diagnostic_actions.h"
#include "app/system_diagnostics.h"
#include "app/window_parts.h"
#include "core/probe/probe.h"
#include "core/shell/app_mover.h"
#include "platform/fs/app_paths.h"
#include "platform/log/log.h"
#include "platform/login/autostart_login_item.h"
#include "platform/pointer/local_pointer.h"
#include "platform/queue/clock.h"
#include "platform/system/system_info.h"
#include "receiver/controller/system_receiver.h"
#include "ui/demo/demo_data.h"
#include "ui/receiver/fullscreen_presenter.h"
#include "ui/receiver/video_overlays.h"
#include "ui/selftest/screen_stage.h"
#include "ui/selftest/self_test.h"
#include "ui/video/video_view.h"
#include "ui/video/video_view_surface.h"
#include "ui/video/video_window.h"

#ifndef LUMI_VERSION
// Stands in when the build defines no version, so the file still compiles.
#define LUMI_VERSION "dev"
#endif

namespace lumi::app {

namespace {

// The move's two alerts as modal message boxes.
class QtMoveAlerts final : public core::MoveAlerts {
  public:
    // Blocks in a nested event loop until the user answers. The result is the index of the clicked
    // button in `question.buttons`, not its place on screen, which the desktop's style may
    // reorder.
    Answer ask(const Question& question) override {
        QMessageBox box;
        box.setWindowTitle("Lumitravex");
        box.setText(QString::fromStdString(question.message));
        box.setInformativeText(QString::fromStdString(question.informative));
        // The box owns these buttons; the pointers are kept in question order, only to find the
        // clicked one afterwards.
        std::vector<QPushButton*> buttons;
        for (const auto& title : question.buttons)
            buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
        // The first title is the one Enter accepts. An empty list leaves the box without a default
        // of ours.
        if (!buttons.empty()) box.setDefaultButton(buttons.front());
        QCheckBox* check = nullptr;
        if (question.suppression) {
            // setCheckBox hands the check box over to the message box, so it needs no delete here
            // and must be read before `box` goes out of scope.
            check = new QCheckBox(QString::fromStdString(*question.suppression));
            box.setCheckBox(check);
        }
        box.raise();
        box.activateWindow();
        box.exec();
        Answer answer;
        // If the box closes without a click on one of these buttons, nothing matches and
        // `answer.button` keeps its initial value.
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (box.clickedButton() == buttons[i]) answer.button = i;
        // Stays false when the question offered no suppression, as `check` is then null.
        answer.suppressed = check && check->isChecked();
        return answer;
    }
    void warn(const std::string& message, const std::string& informative) override {
        QMessageBox box(QMessageBox::Warning, "Lumitravex", QString::fromStdString(message));
        box.setInformativeText(QString::fromStdString(informative));
        box.exec();
    }
};

// The receiver's video view with the boxes drawn over it, and the presenter that shows it full screen.
// Members go in reverse order: the presenter first, handing the view back, the view last.
struct Presentation {
    std::unique_ptr<ui::VideoView> view;
    std::unique_ptr<ui::VideoOverlays> overlays;
    std::unique_ptr<ui::FullscreenPresenter> presenter;
};

}  // namespace

// Everything the closures share. Members are destroyed in reverse order, so an object built over
// another is declared after it.
struct SystemParts::State {
    std::shared_ptr<platform::Queue> mainQueue;
    std::filesystem::path folder = platform::AppPaths::appDirectory();
    std::shared_ptr<const core::DeviceIdentity> identity;
    platform::AutostartLoginItem loginItem;
    QtMoveAlerts alerts;
    // Built with the login item and the alerts above, so it is declared below them and goes before
    // they do.
    std::unique_ptr<core::AppMover> mover;
    // The diagnostic actions and the one self-test, made on first use.
    std::shared_ptr<SystemDiagnostics::EncodeCheck> encodeCheck;
    // DiagnosticActions is built over this object, so the self-test must be declared first to
    // outlive it.
    std::unique_ptr<ui::SelfTest> selfTest;
    std::unique_ptr<DiagnosticActions> diagnostics;
};

SystemParts::SystemParts(int argc, char** argv, std::shared_ptr<platform::Queue> mainQueue)
    : state_(std::make_shared<State>()) {
    state_->mainQueue = std::move(mainQueue);
    // The error code keeps a failure to create the folder from throwing; the launch goes on. The
    // folder has to be attempted before the identity, which is loaded from or created in it.
    std::error_code ec;
    std::filesystem::create_directories(state_->folder, ec);
    // One identity for both roles, as peers know this computer by one device.
    state_->identity = core::DeviceIdentity::loadOrCreate(state_->folder, "identity.json");
    core::AppMover::Services services{
        platform::Defaults::standard(), state_->loginItem, core::Probe::shared(), state_->alerts,
        platform::Trash(), platform::ApplicationEntry(),
        [](std::chrono::milliseconds wait) {
            // Keeps the windows responsive while the mover waits. `wait` is an upper bound: Qt
            // returns earlier once no events are pending.
            QApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(wait.count()));
        },
        // The relaunched copy takes over: this one ends, running its shutdown.
        [] { std::exit(0); }, nullptr};
    state_->mover =
        std::make_unique<core::AppMover>(std::move(services), core::AppMover::Context::current(argc, argv));
    // Begun at construction because the answers come later from another thread; the diagnostics,
    // made on first use, are given this same check.
    state_->encodeCheck = SystemDiagnostics::EncodeCheck::start();
}

SystemParts::~SystemParts() {
    // The self-test puts the pointer back and closes its window before the roles go.
    state_->diagnostics.reset();
    // Goes after the diagnostics, which were built with a reference to it. Both are reset
    // explicitly because closures may still hold the State after this object is gone.
    state_->selfTest.reset();
}

// `delegate` is captured by reference: the caller's pointer variable may be null or change after
// this call, but it must outlive the returned parts.
AppDelegate::Parts SystemParts::parts(AppDelegate*& delegate) {
    // Captured by value below, so each closure that takes it adds an owner of the State.
    auto state = state_;
    AppDelegate::Parts p;
    p.mainQueue = state->mainQueue;
    p.defaults = &platform::Defaults::standard();
    p.loginItem = &state->loginItem;
    p.checkLocation = [state] { state->mover->checkLocationAtLaunch(); };
    p.recordLaunch = [] {
        core::Probe::shared().event("app", "launch", std::nullopt,
                                    core::Probe::Texts{{"version", SystemDiagnostics::launchVersion()},
                                                       {"model", platform::SystemInfo::modelIdentifier()},
                                                       {"os", platform::SystemInfo::osVersion()},
                                                       {"signature", SystemDiagnostics::launchSignature()}});
    };
    // Order matters here: the view comes before the surface that wraps it, the surface before the
    // controller that draws to it, and the controller before the overlays that read it.
    p.makeReceiver = [state, &delegate] {
        auto shown = std::make_shared<Presentation>();
        // The pointer of the display the view is on: raw motion at the edges, holding, hiding, warping.
        auto pointer = platform::openXLocalPointer();
        // A missing connection is not fatal: the view is still made, with a null pointer object.
        if (!pointer)
            platform::Log::session().warn("no pointer connection of our own: the pointer stays local");
        auto* videoWindow = new ui::VideoWindow();
        // Taken while the window is still at hand, because the overlays need it after the window
        // has been passed to the view.
        const auto renderer = videoWindow->renderer();
        shown->view = std::make_unique<ui::VideoView>(
            videoWindow, ui::VideoView::Options{std::move(pointer), nullptr, nullptr});
        receiver::SystemReceiver::Options o;
        o.mainQueue = state->mainQueue;
        o.folder = state->folder;
        o.identity = state->identity;
        o.surface = std::make_shared<ui::VideoViewSurface>(*shown->view);
        // A pairing request needs the user: the main window comes forward.
        o.activate = [&delegate] {
            if (delegate) delegate->showMainWindow();
        };
        ReceiverRole role;
        role.controller = receiver::SystemReceiver::make(std::move(o));
        shown->overlays = std::make_unique<ui::VideoOverlays>(renderer, role.controller);
        // The presenter puts the main window away while the video covers its screen: it is made at the
        // first presentation, once the main window exists.
        role.present = [raw = shown.get(), queue = state->mainQueue, &delegate](bool on) {
            // Later calls reuse the presenter made here, so its main window and actions are those
            // of the first presentation.
            if (!raw->presenter) {
                // Leaving full screen before anything was shown has nothing to undo, so no
                // presenter is built for it.
                if (!on) return;
                ui::FullscreenPresenter::Options options;
                options.mainWindow = delegate ? delegate->mainWindow() : nullptr;
                if (delegate) options.actions = delegate->everyWindowActions();
                options.timers = queue;
                raw->presenter = std::make_unique<ui::FullscreenPresenter>(raw->view.get(), options);
            }
            raw->presenter->setPresented(on);
            // Read again at each presentation, as the pixel ratio can differ from one screen to
            // another.
            if (on) raw->overlays->setScale(raw->view->devicePixelRatioF());
        };
        // Owns the view, overlays and presenter for the role. `present` holds only a raw pointer
        // to them, so it must not be called once this owner is released.
        role.window = shown;
        return role;
    };
    // Uses the same folder and identity object as the receiver, so both roles present one device.
    p.makeHost = [state] {
        host::SystemHost::Options o;
        o.mainQueue = state->mainQueue;
        o.folder = state->folder;
        o.identity = state->identity;
        // The real screen is used unless a test pattern was requested.
        o.screen = !host::HostController::testPatternRequested();
        o.removeLeftoverDisplays = true;
        return host::SystemHost::make(std::move(o));
    };
    p.applyDemo = [](host::HostController& host, receiver::ReceiverController&) {
        ui::DemoData::apply(host);
    };
    p.makeMainView = [](const AppContext& context) {
        return makeMainView(context, platform::Defaults::standard());
    };
    p.makeSettingsView = [](const AppContext& context) { return makeSettingsView(context); };
    p.runsOutsideApplications = [state] {
        using K = core::AppLocation::Kind;
        // Asked again at each call. Only these four kinds count as outside, so a kind added to the
        // enum answers false until it is listed here.
        const auto kind = state->mover->kind().kind;
        return kind == K::volume || kind == K::translocated || kind == K::downloads || kind == K::desktop;
    };
    p.offerMove = [state] { state->mover->offerMove(); };
    p.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    p.onboardingDone = [] { return platform::Defaults::standard().getBool("onboardingDone", false); };
    p.quitLoop = [] { QCoreApplication::quit(); };
    // Makes the self-test and the actions together on the first call and returns the same object
    // afterwards. The four closures below copy this lambda, but their copies share one State and
    // therefore one self-test.
    auto diagnostics = [state, &delegate]() -> DiagnosticActions& {
        if (!state->diagnostics) {
            state->selfTest =
                std::make_unique<ui::SelfTest>(state->mainQueue, platform::SystemClock::shared(),
                                               core::Probe::shared(), ui::ScreenStage::open());
            // The context is looked up when an action runs, so it yields null while there is no
            // delegate rather than keeping an early answer.
            auto seams = SystemDiagnostics::seams(
                [&delegate]() -> const AppContext* { return delegate ? &delegate->context() : nullptr; },
                state->encodeCheck);
            state->diagnostics = std::make_unique<DiagnosticActions>(state->mainQueue, core::Probe::shared(),
                                                                     *state->selfTest, std::move(seams));
        }
        return *state->diagnostics;
    };
    p.runSelfTest = [diagnostics] { diagnostics().runSelfTest(); };
    p.createReport = [diagnostics] { diagnostics().createReport(); };
    p.copyDiagnostics = [diagnostics] { diagnostics().copyDiagnostics(); };
    p.resetProbe = [diagnostics] { diagnostics().resetProbe(); };
    return p;
}

}  // namespace lumi::app
