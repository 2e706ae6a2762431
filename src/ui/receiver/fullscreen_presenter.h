#pragma once

#include <QAction>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/probe/probe.h"
#include "platform/queue/queue.h"

namespace lumi::ui {

// Shows the receiver's video view over a whole screen while a host streams, and takes it away again.
// Presenting covers the main window's screen with a borderless, full-screen window holding the view,
// hides the pointer, gives the view the keyboard and puts the main window away; dismissing undoes all of
// it and brings the main window back. Each is harmless when already done. The window follows its screen
// through screen changes and, one second after presenting, checks that it holds the keyboard.
// Full screen goes through the window manager (_NET_WM_STATE_FULLSCREEN); without one, the geometry alone
// covers the screen. The window is built once and only hidden between presentations: the view holds a
// native OpenGL child window, which is safest left under one top-level window for good. The overlays over
// the picture are the renderer's business, not this window's.
// Probe events "r.present": "begin", "refit", "focus", "end".
// Thread: the GUI thread.
class FullscreenPresenter {
  public:
    // A screen as the presenter compares them: the output's name and its geometry in the desktop.
    struct Screen {
        QString name;
        QRect geometry;
        bool operator==(const Screen&) const = default;
    };
    // The screen to cover: the main window's, else the primary one, else the first listed.
    static std::optional<Screen> chooseScreen(const std::optional<Screen>& mainWindow,
                                              const std::optional<Screen>& primary,
                                              const std::vector<Screen>& all);
    // Where the window goes after a screen change: the presented screen (by name) when it is still there,
    // else the screen the window is on now; none when it already fits that screen, or there is none.
    static std::optional<QRect> refitTarget(const QString& presented, const std::vector<Screen>& all,
                                            const std::optional<Screen>& current, const QRect& frame);

    static constexpr double kFocusCheckSeconds = 1.0;

    struct Options {
        // Put away while presenting and brought back after; may be null.
        QWidget* mainWindow = nullptr;
        // Runs the focus check (the main queue in the application).
        std::shared_ptr<platform::Queue> timers;
        core::Probe* probe = nullptr;  // the process's probe when null
        // The program's own shortcuts that work while the full-screen window has the keyboard and the
        // view does not forward it to the host.
        QList<QAction*> actions;
    };

    // `view` is the receiver's video view; it lives as long as its owner, and this presenter only places it.
    FullscreenPresenter(QWidget* view, Options options);
    // Dismisses and hands the view back unparented.
    ~FullscreenPresenter();
    FullscreenPresenter(const FullscreenPresenter&) = delete;
    FullscreenPresenter& operator=(const FullscreenPresenter&) = delete;

    void present();
    void dismiss();
    // Fits the window to its screen again; records "refit" only when the frame changes.
    void refit(std::string_view reason);
    // The receiver controller's presentation hook: true presents, false dismisses.
    void setPresented(bool on) { on ? present() : dismiss(); }

    bool presenting() const { return presenting_; }
    // The full-screen window while presenting, else null.
    QWidget* window() const { return presenting_ ? window_.get() : nullptr; }
    // The name of the covered screen while presenting.
    const QString& presentedScreen() const { return presentedScreen_; }

  private:
    void checkFocus();
    // Whether keys go to the view: to it, a widget inside it, or a native window it embeds.
    bool viewHoldsKeyboard() const;
    // While presenting, our window holding the focus passes it on to the view.
    void keepViewFocused();
    void watchScreens();
    void watchScreen(QScreen* screen);
    core::Probe& probe() const;

    QPointer<QWidget> view_;
    Options options_;
    std::unique_ptr<QWidget> window_;
    bool presenting_ = false;
    QString presentedScreen_;
    bool cursorHidden_ = false;
    std::vector<QMetaObject::Connection> screenWatch_;
    QMetaObject::Connection focusWatch_;
    platform::CancelHandle focusCheck_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumi::ui
