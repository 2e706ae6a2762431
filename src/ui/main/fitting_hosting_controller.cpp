#include "ui/main/fitting_hosting_controller.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>

namespace lumi::ui {

namespace {

// The start of a span of `size` inside [start, start + length), moved the least from `at`; the start of
// the room when the span is longer than it.
int placeInside(int at, int start, int length, int size) {
    return std::max(start, std::min(at, start + length - size));
}

// What the window manager's decorations add around the window's own area (zero before it is managed).
QMargins frameOf(const QWidget& window) {
    const QRect outer = window.frameGeometry(), inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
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

FittingHostingController::FittingHostingController(QWidget* content, QWidget* parent) : QScrollArea(parent) {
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
        const Fit place = fit(wanted, bar, frame_, window->pos(), screen_->availableGeometry());
        // Neither the user nor the window manager resizes it: the content decides.
        if (window->minimumSize() != place.client || window->maximumSize() != place.client)
            window->setFixedSize(place.client);
        if (window->pos() != place.frameTopLeft) window->move(place.frameTopLeft);
    }
    fitting_ = false;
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
