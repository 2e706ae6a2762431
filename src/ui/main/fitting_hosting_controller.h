#pragma once

#include <QMargins>
#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QSize>
#include <memory>
#include <optional>

namespace lumi::platform {
class XWindowFrame;
}

namespace lumi::ui {

// Hosts a window's content (the main view) and sizes the window after it: the window takes the height
// the content wants, but never extends beyond the available area of its screen (the desktop's work area,
// without its panels). A taller content scrolls, and the window moves to stay inside. Refits whenever the
// content's size, the window's frame or the screen's area change. Main thread.
class FittingHostingController : public QScrollArea {
    Q_OBJECT

  public:
    // Where a window goes, for a wanted client size; frame sizes are the window manager's decorations.
    struct Fit {
        QSize client;         // the window's own size, without its frame
        QPoint frameTopLeft;  // where its frame's top-left corner goes
        bool scrolls = false;
        bool operator==(const Fit&) const = default;
    };
    // The client is as tall as wanted when that fits in `area` with the frame, else as tall as fits (it
    // then scrolls, and is wider by the scroll bar). The frame keeps its corner `at` when it fits there,
    // else moves the least that brings it inside `area` (its top-left corner wins on a too small area).
    static Fit fit(QSize wanted, int scrollBarWidth, QMargins frame, QPoint at, QRect area);

    // Takes `content`, whose own size is what it wants.
    explicit FittingHostingController(QWidget* content, QWidget* parent = nullptr);
    ~FittingHostingController() override;

    // Scrolls `widget`, inside the content of the nearest hosting controller above it, into view once the
    // layout has placed it, and again after every fit while it lives (a question waiting for an answer).
    // Nothing when no hosting controller holds it.
    static void reveal(QWidget* widget);

    // The window's size and place for its content now (also done by itself after every change).
    void refit();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {}; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void revealPending();
    // What the window manager's decorations add around `window` (zero before it is managed).
    QMargins frameOf(const QWidget& window) const;
    // What the window manager announces for the window now (one round trip), kept in `announced_`.
    void readAnnouncedFrame();
    void followScreen(QScreen* screen);

    QPointer<QWidget> revealed_;  // kept in view
    QPointer<QWidget> window_;    // the window whose events are watched
    QPointer<QScreen> screen_;    // cleared when the screen goes (a RandR change may replace it)
    QMetaObject::Connection areaChanged_;
    QMargins frame_;  // the frame the last fit took into account
    bool fitting_ = false;
    std::unique_ptr<platform::XWindowFrame> frameReader_;  // on X only
    std::optional<QMargins> announced_;                    // the frame the manager last announced, if any
    class FrameNotices;
    std::unique_ptr<FrameNotices> frameNotices_;
};

}  // namespace lumi::ui
