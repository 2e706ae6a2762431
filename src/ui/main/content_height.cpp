/*
 * Computes the height a widget's layout needs at a given width and fixes the widget to it, once or
 * after each layout request through an event filter.
 */
#include "ui/main/content_height.h"

#include <QEvent>
#include <QLayout>

namespace lumi::ui {
namespace {

// Owned by the widget it watches.
class ContentHeightKeeper final : public QObject {
  public:
    ContentHeightKeeper(QWidget& widget, int width) : QObject(&widget), widget_(widget), width_(width) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_ && event->type() == QEvent::LayoutRequest) fitContentHeight(widget_, width_);
        // Returning false lets the widget handle the request itself as well.
        return false;
    }

  private:
    QWidget& widget_;
    int width_;
};

}  // namespace

int contentHeight(const QWidget& widget, int width) {
    const QLayout* layout = widget.layout();
    if (!layout) return widget.sizeHint().height();
    // Wrapped texts make the height depend on the width; without any, the plain size hint is
    // enough.
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalSizeHint().height();
}

void fitContentHeight(QWidget& widget, int width) {
    const int height = contentHeight(widget, width);
    // The limits are compared too, since a widget may have the right height and still be
    // resizable. Doing nothing once they agree stops the filter from setting off further layout
    // requests by its own change.
    if (height != widget.height() || widget.minimumHeight() != height || widget.maximumHeight() != height)
        widget.setFixedHeight(height);
}

void keepContentHeight(QWidget& widget, int width) {
    widget.installEventFilter(new ContentHeightKeeper(widget, width));
    fitContentHeight(widget, width);
}

}  // namespace lumi::ui
