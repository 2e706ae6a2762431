/*
 * Paints one line of text, shortened to the current width at each paint while the full text is
 * kept for the getter, the size hint and screen readers.
 */
#include "ui/theme/elided_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "ui/theme/brand.h"

namespace lumi::ui {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QWidget(parent), colour_(Brand::primary()) {
    // Ignored makes layouts disregard the hinted width, so a long text cannot push its window
    // wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setProperty("drawsText", true);
    setText(text);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedLabel::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text_), metrics.height());
}

QSize ElidedLabel::minimumSizeHint() const {
    // Zero width lets the label shrink to nothing while keeping the height of one line.
    return QSize(0, QFontMetrics(font()).height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(colour_);
    const QString shown = QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

void ElidedLabel::changeEvent(QEvent* event) {
    // Both size hints are measured in the current font, so the layout must ask again.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace lumi::ui
