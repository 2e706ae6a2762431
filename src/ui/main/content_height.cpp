#include "ui/main/content_height.h"

#include <QLayout>

namespace lumi::ui {

int contentHeight(const QWidget& widget, int width) {
    const QLayout* layout = widget.layout();
    if (!layout) return widget.sizeHint().height();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalSizeHint().height();
}

void fitContentHeight(QWidget& widget, int width) {
    const int height = contentHeight(widget, width);
    if (height != widget.height() || widget.minimumHeight() != height || widget.maximumHeight() != height)
        widget.setFixedHeight(height);
}

}  // namespace lumi::ui
