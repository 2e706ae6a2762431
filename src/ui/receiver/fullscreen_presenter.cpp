/*
 * Moves the video view into a borderless window over one screen, keeps that window fitted and the
 * view focused, and restores the main window afterwards. Presenting chooses a screen, shows the
 * window and starts the screen watchers and a delayed focus check; dismissing stops them in turn.
 * The presenting flag gates the late callbacks: a refit or focus request arriving outside a
 * presentation does nothing. Screens are remembered by name and looked up again when needed,
 * because a QScreen object goes away with its output. Callbacks also carry a weak pointer to a
 * shared flag, which expires with the presenter.
 */
#include "ui/receiver/fullscreen_presenter.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "platform/log/log.h"

namespace lumi::ui {

namespace {

// Compiled to nothing in release builds unless LUMI_CHECK_THREADS is defined. Without an
// application object there is no GUI thread to compare with, so the check passes.
void assertGuiThread([[maybe_unused]] const char* where) {
#if !defined(NDEBUG) || defined(LUMI_CHECK_THREADS)
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        std::fprintf(stderr, "%s runs off the GUI thread\n", where);
        std::abort();
    }
#endif
}

FullscreenPresenter::Screen facts(const QScreen* screen) {
    return {screen->name(), screen->geometry()};
}

std::vector<FullscreenPresenter::Screen> allScreens() {
    std::vector<FullscreenPresenter::Screen> all;
    for (const QScreen* screen : QGuiApplication::screens()) all.push_back(facts(screen));
    return all;
}

// Null when no connected output has this name, for instance once it was unplugged; callers must
// handle that.
QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name) return screen;
    return nullptr;
}

}  // namespace

std::optional<FullscreenPresenter::Screen> FullscreenPresenter::chooseScreen(
    const std::optional<Screen>& mainWindow, const std::optional<Screen>& primary,
    const std::vector<Screen>& all) {
    if (mainWindow) return mainWindow;
    if (primary) return primary;
    if (!all.empty()) return all.front();
    return std::nullopt;
}

std::optional<QRect> FullscreenPresenter::refitTarget(const QString& presented,
                                                      const std::vector<Screen>& all,
                                                      const std::optional<Screen>& current,
                                                      const QRect& frame) {
    std::optional<QRect> target;
    for (const Screen& screen : all) {
        if (screen.name == presented) {
            target = screen.geometry;
            break;
        }
    }
    if (!target && current) target = current->geometry;
    // Answering none for an unchanged frame keeps repeated notifications harmless. If the
    // presented screen grows from 1920x1080 to 2560x1440, the first call returns the new
    // rectangle; once the window has that frame, the next call returns none.
    if (!target || *target == frame) return std::nullopt;
    return target;
}

FullscreenPresenter::FullscreenPresenter(QWidget* view, Options options)
    : view_(view), options_(std::move(options)) {
    // Our window can get the X focus back from a native window inside the view (the picture's, which a
    // click gives it), for one when the window manager answers an activation request late. Qt cleared the
    // focus widget when that window took the keyboard and, the active window being the same, does not
    // restore it: keys would reach a window without a focus widget and be lost. So while presenting, the
    // view takes the focus back each time. Queued: Qt is still moving the focus.
    std::weak_ptr<bool> alive = alive_;
    // The presenter is no QObject, so Qt cannot end this connection with it: the application is
    // the context object, the destructor disconnects by handle, and the weak pointer covers a
    // queued call still waiting at that moment.
    focusWatch_ =
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp, [this, alive](QWindow*) {
            QMetaObject::invokeMethod(
                qGuiApp,
                [this, alive] {
                    if (!alive.expired()) keepViewFocused();
                },
                Qt::QueuedConnection);
        });
}

FullscreenPresenter::~FullscreenPresenter() {
    *alive_ = false;
    QObject::disconnect(focusWatch_);
    // Dismissing comes while the window and options still exist, since it hides the one and brings
    // back the main window held in the other.
    dismiss();
    // A QWidget deletes its children, so the view must leave the window before the window is
    // destroyed with the members. The view pointer is a QPointer, null if the owner deleted the
    // view first.
    if (view_ && window_ && view_->parentWidget() == window_.get()) {
        view_->hide();
        view_->setParent(nullptr);
    }
}

core::Probe& FullscreenPresenter::probe() const {
    return options_.probe ? *options_.probe : core::Probe::shared();
}

void FullscreenPresenter::present() {
    assertGuiThread(__func__);
    if (presenting_) return;
    std::optional<Screen> mainScreen, primary;
    const QScreen* mainWindowScreen = options_.mainWindow ? options_.mainWindow->screen() : nullptr;
    if (mainWindowScreen) mainScreen = facts(mainWindowScreen);
    if (const QScreen* p = QGuiApplication::primaryScreen()) primary = facts(p);
    const std::optional<Screen> chosen = chooseScreen(mainScreen, primary, allScreens());
    // May stay null when there is no screen at all. The window is then shown without being placed,
    // and the remembered name stays empty, which turns refits off.
    QScreen* screen = chosen ? screenNamed(chosen->name) : nullptr;

    // Runs on the first presentation only; the view and the shortcuts stay attached to this window
    // for later ones.
    if (!window_) {
        window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
        window_->setWindowTitle("Lumitravex");
        window_->setObjectName("lumitravex-fullscreen");
        window_->setAccessibleName("Écran partagé");
        QPalette palette = window_->palette();
        palette.setColor(QPalette::Window, Qt::black);
        window_->setPalette(palette);
        window_->setAutoFillBackground(true);
        window_->setMouseTracking(true);
        window_->addActions(options_.actions);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        if (view_) layout->addWidget(view_);
    }
    // Placed before going full screen, so that the request starts from the chosen screen and not
    // from wherever the window last was.
    if (screen) {
        window_->setScreen(screen);
        window_->setGeometry(screen->geometry());
        presentedScreen_ = screen->name();
    }
    if (view_) view_->show();
    window_->showFullScreen();
    watchScreens();
    window_->raise();
    window_->activateWindow();
    if (view_) view_->setFocus(Qt::ActiveWindowFocusReason);
    if (options_.mainWindow) options_.mainWindow->hide();
    // Override cursors form a stack in Qt, so each push needs exactly one pop. The flag keeps the
    // two paired.
    if (!cursorHidden_) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        cursorHidden_ = true;
    }
    // Set only once the window is up: refits and focus requests that fire while it is being shown
    // return early.
    presenting_ = true;
    const QRect frame = screen ? screen->geometry() : window_->geometry();
    probe().event("r.present", "begin",
                  core::Probe::Values{{"w", frame.width()},
                                      {"h", frame.height()},
                                      {"scale", screen ? screen->devicePixelRatio() : 1.0}});
    if (options_.timers) {
        focusCheck_.cancel();
        std::weak_ptr<bool> alive = alive_;
        // The task holds only a weak pointer, so it does nothing if it runs after the presenter is
        // gone. Without a timers queue, no check is made.
        focusCheck_ = options_.timers->asyncAfter(
            std::chrono::milliseconds(static_cast<int>(kFocusCheckSeconds * 1000)), [this, alive] {
                if (auto a = alive.lock(); a && *a) checkFocus();
            });
    }
}

void FullscreenPresenter::watchScreens() {
    // Starts from an empty list, so that watching again does not leave two connections for one
    // signal.
    for (auto& connection : screenWatch_) QObject::disconnect(connection);
    screenWatch_.clear();
    auto* app = qGuiApp;
    std::weak_ptr<bool> alive = alive_;
    // A refit does not change the remembered name. If the presented output is unplugged, the
    // window follows to another screen; when an output of the same name comes back, this refit
    // returns the window to it.
    screenWatch_.push_back(
        QObject::connect(app, &QGuiApplication::screenAdded, [this, alive](QScreen* screen) {
            if (alive.expired()) return;
            watchScreen(screen);
            refit("screens");
        }));
    screenWatch_.push_back(QObject::connect(app, &QGuiApplication::screenRemoved, [this, alive](QScreen*) {
        if (alive.expired()) return;
        // The window moves off a removed screen only after Qt has handled its removal.
        QMetaObject::invokeMethod(
            qGuiApp,
            [this, alive] {
                if (!alive.expired()) refit("screens");
            },
            Qt::QueuedConnection);
    }));
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
}

void FullscreenPresenter::watchScreen(QScreen* screen) {
    std::weak_ptr<bool> alive = alive_;
    // Qt ends this connection when the screen object is destroyed. The handle stays in the list
    // until the watchers are next cleared, where disconnecting it again has no effect.
    screenWatch_.push_back(QObject::connect(screen, &QScreen::geometryChanged, [this, alive](const QRect&) {
        if (!alive.expired()) refit("screens");
    }));
}

void FullscreenPresenter::refit(std::string_view reason) {
    assertGuiThread(__func__);
    // The name is empty when presenting found no screen, and there is then nothing to fit to.
    if (!presenting_ || presentedScreen_.isEmpty()) return;
    std::optional<Screen> current;
    if (const QScreen* screen = window_->screen()) current = facts(screen);
    const QRect frame = window_->geometry();
    const std::optional<QRect> target = refitTarget(presentedScreen_, allScreens(), current, frame);
    if (!target) return;
    probe().event("r.present", "refit",
                  core::Probe::Values{{"fromW", frame.width()},
                                      {"fromH", frame.height()},
                                      {"w", target->width()},
                                      {"h", target->height()}},
                  core::Probe::Texts{{"reason", std::string(reason)}});
    // Mirrors the choice made for the target: the named screen, else the one the window is on, so
    // that screen and geometry agree.
    QScreen* screen = screenNamed(presentedScreen_);
    if (!screen) screen = window_->screen();
    if (screen && window_->screen() != screen) window_->setScreen(screen);
    window_->setGeometry(*target);
    if (window_->isVisible()) window_->showFullScreen();
}

void FullscreenPresenter::keepViewFocused() {
    if (!presenting_ || !view_ || !window_) return;
    const QWindow* top = window_->windowHandle();
    // Acts only when our top-level window itself has the focus. If another window has it, or the
    // view already gets the keys, asking for focus would disturb a working state.
    if (!top || QGuiApplication::focusWindow() != top || viewHoldsKeyboard()) return;
    view_->setFocus(Qt::ActiveWindowFocusReason);
}

bool FullscreenPresenter::viewHoldsKeyboard() const {
    if (!view_ || !window_) return false;
    const QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == view_ || view_->isAncestorOf(focus))) return true;
    // A native window embedded in the view (the video's) takes the keyboard as a window of its own, and
    // Qt then clears the focus widget: the window holding the focus is then one inside ours, and the view
    // is all our window holds.
    const QWindow* top = window_->windowHandle();
    const QWindow* focusWindow = QGuiApplication::focusWindow();
    // Transient windows are left out: a dialog that merely belongs to our window is not inside the
    // view, and its keys do not go there.
    return top && focusWindow && focusWindow != top &&
           top->isAncestorOf(focusWindow, QWindow::ExcludeTransients);
}

// Fits the window first, then only records the focus state; it does not try to correct it.
void FullscreenPresenter::checkFocus() {
    if (!presenting_) return;
    refit("check");
    const bool firstResponder = viewHoldsKeyboard();
    const bool key = window_->isActiveWindow();
    const bool appActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    probe().event("r.present", "focus",
                  core::Probe::Values{{"key", key ? 1 : 0},
                                      {"firstResponder", firstResponder ? 1 : 0},
                                      {"appActive", appActive ? 1 : 0}});
    platform::Log::session().info("full-screen focus: key={} firstResponder={} appActive={}", key ? 1 : 0,
                                  firstResponder ? 1 : 0, appActive ? 1 : 0);
}

void FullscreenPresenter::dismiss() {
    assertGuiThread(__func__);
    // Also makes the destructor's call harmless when nothing is presented.
    if (!presenting_) return;
    probe().event("r.present", "end");
    // Watchers and the pending check go first, so that hiding the window and showing the main one
    // cannot set off a refit.
    for (auto& connection : screenWatch_) QObject::disconnect(connection);
    screenWatch_.clear();
    focusCheck_.cancel();
    presentedScreen_.clear();
    if (cursorHidden_) {
        QGuiApplication::restoreOverrideCursor();
        cursorHidden_ = false;
    }
    window_->hide();
    // Cleared before the main window is activated: a queued focus request arriving later then
    // leaves the focus with the main window.
    presenting_ = false;
    if (options_.mainWindow) {
        options_.mainWindow->show();
        options_.mainWindow->raise();
        options_.mainWindow->activateWindow();
    }
}

}  // namespace lumi::ui
