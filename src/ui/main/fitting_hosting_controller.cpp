#include "ui/main/fitting_hosting_controller.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "platform/x11/x_window_frame.h"

namespace lumi::ui {

namespace {

// The start of a span of `size` inside [start, start + length), moved the least from `at`; the start of
// the room when the span is longer than it.
int placeInside(int at, int start, int length, int size) {
    return std::max(start, std::min(at, start + length - size));
}

}  // namespace

FittingHostingController::Fit FittingHostingController::fit(QSize wanted, int scrollBarWidth, QMargins frame,
                                                            QPoint at, QRect area) {
    const int roomWidth = std::max(1, area.width() - frame.left() - frame.right());
    const int roomHeight = std::max(1, area.height() - frame.top() - frame.bottom());
    Fit out;
    out.scrolls = wanted.height() > roomHeight;
    out.client = QSize(std::min(wanted.width() + (out.scrolls ? scrollBarWidth : 0), roomWidth),
                       std::min(wanted.height(), roomHeight));
    const int frameWidth = out.client.width() + frame.left() + frame.right();
    const int frameHeight = out.client.height() + frame.top() + frame.bottom();
    out.frameTopLeft = QPoint(placeInside(at.x(), area.left(), area.width(), frameWidth),
                              placeInside(at.y(), area.top(), area.height(), frameHeight));
    return out;
}

// Hears the window manager announce the window's frame: it may come after the window's last configure,
// with no Qt event of its own.
class FittingHostingController::FrameNotices : public QAbstractNativeEventFilter {
  public:
    explicit FrameNotices(FittingHostingController& owner) : owner_(owner) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type == "xcb_generic_event_t" && owner_.window_ &&
            owner_.frameReader_->announces(message, owner_.window_->internalWinId()))
            QTimer::singleShot(0, &owner_, [owner = &owner_] {
                owner->readAnnouncedFrame();
                owner->refit();
            });
        return false;
    }

  private:
    FittingHostingController& owner_;
};

FittingHostingController::~FittingHostingController() {
    if (frameNotices_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(frameNotices_.get());
}

QMargins FittingHostingController::frameOf(const QWidget& window) const {
    const QRect outer = window.frameGeometry(), inner = window.geometry();
    const QMargins cached(inner.left() - outer.left(), inner.top() - outer.top(),
                          outer.right() - inner.right(), outer.bottom() - inner.bottom());
    // Qt reads the frame again only when the window is next configured; when the manager announced it
    // later, Qt still says none while the title bar is there.
    if (!cached.isNull() || !announced_ || !window.isVisible()) return cached;
    return *announced_;
}

void FittingHostingController::readAnnouncedFrame() {
    announced_.reset();
    if (!frameReader_ || !window_ || !window_->internalWinId()) return;
    if (const auto e = frameReader_->extentsOf(window_->internalWinId()))
        announced_ = QMargins(e->left, e->top, e->right, e->bottom);
}

FittingHostingController::FittingHostingController(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        frameReader_ = platform::XWindowFrame::open();
    if (frameReader_) {
        frameNotices_ = std::make_unique<FrameNotices>(*this);
        QCoreApplication::instance()->installNativeEventFilter(frameNotices_.get());
    }
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content draws its own background; setWidget would have it filled first.
    const bool fills = content->autoFillBackground();
    setWidget(content);  // watches the content's resizes through eventFilter
    content->setAutoFillBackground(fills);
}

QSize FittingHostingController::sizeHint() const {
    const QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    const int edges = 2 * frameWidth();
    return content->sizeHint().expandedTo(content->minimumSize()).boundedTo(content->maximumSize()) +
           QSize(edges, edges);
}

void FittingHostingController::reveal(QWidget* widget) {
    for (QWidget* above = widget ? widget->parentWidget() : nullptr; above; above = above->parentWidget()) {
        if (auto* host = qobject_cast<FittingHostingController*>(above)) {
            host->revealed_ = widget;
            // Once the widget has its place: the layouts run from posted events.
            QTimer::singleShot(0, host, [host] { host->revealPending(); });
            return;
        }
    }
}

void FittingHostingController::revealPending() {
    if (!revealed_ || !widget()) return;
    // A widget just added is shown, and the layouts placing it run, from posted events.
    QCoreApplication::sendPostedEvents();
    if (revealed_ && revealed_->isVisibleTo(widget())) ensureWidgetVisible(revealed_, 0, 12);
}

void FittingHostingController::followScreen(QScreen* screen) {
    if (screen == screen_) return;
    QObject::disconnect(areaChanged_);
    screen_ = screen;
    if (screen)
        areaChanged_ =
            QObject::connect(screen, &QScreen::availableGeometryChanged, this, [this] { refit(); });
}

void FittingHostingController::refit() {
    QWidget* window = this->window();
    if (window == this || !widget() || fitting_) return;
    fitting_ = true;
    if (window_ != window) {
        if (window_) window_->removeEventFilter(this);
        window_ = window;
        announced_.reset();  // the old window's; the new one's comes when it shows
        window->installEventFilter(this);
    }
    followScreen(window->screen());
    if (screen_) {
        frame_ = frameOf(*window);
        // The whole content, and the window's menu bar above it.
        QSize wanted = sizeHint();
        if (const auto* main = qobject_cast<QMainWindow*>(window);
            main && main->menuWidget() && !main->menuWidget()->isHidden()) {
            const QWidget* bar = main->menuWidget();
            wanted.rheight() +=
                bar->hasHeightForWidth() ? bar->heightForWidth(wanted.width()) : bar->sizeHint().height();
        }
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
        // Placed by its own area, not by Qt's frame position, which may miss the frame (see frameOf).
        const QPoint inset(frame_.left(), frame_.top());
        const Fit place =
            fit(wanted, bar, frame_, window->geometry().topLeft() - inset, screen_->availableGeometry());
        // Neither the user nor the window manager resizes it: the content decides.
        if (window->minimumSize() != place.client || window->maximumSize() != place.client)
            window->setFixedSize(place.client);
        if (window->geometry().topLeft() != place.frameTopLeft + inset)
            window->setGeometry(QRect(place.frameTopLeft + inset, place.client));
    }
    fitting_ = false;
    if (revealed_) QTimer::singleShot(0, this, [this] { revealPending(); });
}

void FittingHostingController::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The window manager applies a new size after the fit: what was in view may not be any more.
    if (revealed_) QTimer::singleShot(0, this, [this] { revealPending(); });
}

bool FittingHostingController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::Resize) {
        const bool handled = QScrollArea::eventFilter(watched, event);
        updateGeometry();  // the window's layout asks again for the size it wants
        refit();
        return handled;
    }
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Show:
                readAnnouncedFrame();  // then followed through the manager's notices
                refit();
                break;
            case QEvent::LayoutRequest:
            case QEvent::ScreenChangeInternal:
                refit();
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Paint:
            case QEvent::WindowActivate:
                // The window manager's frame becomes known once it manages the window, with no event of
                // its own: the first paint or activation after it tells.
                if (frameOf(*window_) != frame_) refit();
                break;
            default:
                break;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

}  // namespace lumi::ui
