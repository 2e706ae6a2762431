/*
 * Draws a card as a faint fill with a border over it. CardLook::of derives the geometry and style
 * from the bounds and the highlight; the two paint functions work from that value alone and
 * restore the painter afterwards, so they can also be used outside Card, whose paintEvent calls
 * them in turn.
 */
#include "ui/theme/card.h"

#include <QPainter>

#include "ui/theme/brand.h"
#include "ui/theme/continuous_corners.h"

namespace lumi::ui {

CardLook CardLook::of(const QRectF& bounds, bool highlighted, double cornerRadius) {
    CardLook look;
    look.fill = bounds;
    look.cornerRadius = cornerRadius;
    look.lineWidth = highlighted ? 1.5 : 1.0;
    look.gradientBorder = highlighted;
    // A pen is centred on its path, so half of it would fall outside the bounds. A 1.5 line moves
    // in by 0.75 on each side, leaving a path 98.5 wide in bounds of 100.
    const double inset = look.lineWidth / 2;
    look.border = bounds.adjusted(inset, inset, -inset, -inset);
    return look;
}

void paintCardBackground(QPainter& painter, const CardLook& look) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Brand::primary(look.fillOpacity));
    painter.drawPath(continuousRoundedRect(look.fill, look.cornerRadius));
    painter.restore();
}

void paintCardBorder(QPainter& painter, const CardLook& look) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen;
    pen.setWidthF(look.lineWidth);
    if (look.gradientBorder) {
        pen.setBrush(Brand::linear(Brand::blueGradient(), look.fill.topLeft(), look.fill.bottomRight()));
    } else {
        pen.setColor(Brand::primary(look.borderOpacity));
    }
    painter.setPen(pen);
    // drawPath also fills with the current brush, so one left set by the caller would cover the
    // card's background.
    painter.setBrush(Qt::NoBrush);
    // The border shrinks with the inset so its outer edge meets the fill's.
    painter.drawPath(
        continuousRoundedRect(look.border, std::max(0.0, look.cornerRadius - look.lineWidth / 2)));
    painter.restore();
}

Card::Card(double cornerRadius, QWidget* parent) : QWidget(parent), cornerRadius_(cornerRadius) {}

void Card::setHighlighted(bool highlighted) {
    // An unchanged state costs no repaint.
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    update();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const CardLook look = CardLook::of(QRectF(rect()), highlighted_, cornerRadius_);
    paintCardBackground(painter, look);
    paintCardBorder(painter, look);
}

}  // namespace lumi::ui
