/*
 * Measures and paints a symbol and a text side by side on a capsule. sizeHint and paintEvent use
 * the same fonts, padding and spacing, so the fixed-size widget is just large enough for what is
 * drawn; a change to one must be made in the other.
 */
#include "ui/theme/chip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/theme/brand.h"
#include "ui/theme/continuous_corners.h"

namespace lumi::ui {

namespace {

QFont symbolFace() {
    return symbolFont(Chip::kSymbolSize);
}

QFont textFace() {
    return Brand::plainFont(Chip::kTextSize, QFont::Medium);
}

}  // namespace

Chip::Chip(SymbolName symbol, const QString& text, const QColor& tint, QWidget* parent)
    : QWidget(parent), symbol_(symbol), text_(text), tint_(tint) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The text is painted, not a child label: name it for screen readers and the screenshot tool.
    setProperty("drawsText", true);
    setAccessibleName(text);
}

void Chip::set(SymbolName symbol, const QString& text, const QColor& tint) {
    symbol_ = symbol;
    text_ = text;
    tint_ = tint;
    setAccessibleName(text);
    // A new symbol or text can change the width, so the layout must ask for the size hint again;
    // update alone would only repaint at the old size.
    updateGeometry();
    update();
}

QSize Chip::sizeHint() const {
    const QFontMetricsF symbolMetrics(symbolFace()), textMetrics(textFace());
    // With a symbol 10 wide and a text 40 wide this is 8 + 10 + 4 + 40 + 8 = 70.
    const double width = kPadX + symbolMetrics.horizontalAdvance(symbol_.text()) + kSpacing +
                         textMetrics.horizontalAdvance(text_) + kPadX;
    const double height = kPadY + std::max(symbolMetrics.height(), textMetrics.height()) + kPadY;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = tint_;
    // Multiplied by the tint's own alpha, so a half-transparent tint gets a fill of 0.06 instead
    // of 0.12.
    fill.setAlphaF(static_cast<float>(kFillOpacity * tint_.alphaF()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(capsule(QRectF(rect())));

    painter.setPen(tint_);
    const QFontMetricsF symbolMetrics(symbolFace());
    // Only the sides are padded; both texts are centred vertically over the full height.
    const QRectF inner = QRectF(rect()).adjusted(kPadX, 0, -kPadX, 0);
    const double symbolWidth = symbolMetrics.horizontalAdvance(symbol_.text());
    painter.setFont(symbolFace());
    painter.drawText(QRectF(inner.left(), inner.top(), symbolWidth, inner.height()), Qt::AlignCenter,
                     symbol_.text());
    painter.setFont(textFace());
    // The left edge skips the symbol and the gap, matching the sum in sizeHint.
    painter.drawText(inner.adjusted(symbolWidth + kSpacing, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     text_);
}

}  // namespace lumi::ui
