/*
 * Gives the controls shared colours, card painting and font helpers. The palette and font setters
 * copy what the widget has, change a few attributes and set the copy back, so the rest stays as it
 * was.
 */
#include "ui/controls/look.h"

#include <QPainterPath>

namespace lumi::ui::look {

QColor green() {
    return QColor::fromRgbF(0.20f, 0.78f, 0.45f);
}
QColor orange() {
    return QColor(255, 149, 0);
}
QColor blue() {
    return QColor::fromRgbF(0.20f, 0.52f, 1.00f);
}
QColor indigo() {
    return QColor::fromRgbF(0.35f, 0.30f, 0.95f);
}

// Leaves the border pen and an empty brush on the painter; a caller that needs its own must save
// and restore them.
void paintCard(QPainter& p, const QRectF& rect, bool highlighted, double cornerRadius) {
    QColor fill(Qt::black);
    fill.setAlphaF(0.045f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect, cornerRadius, cornerRadius);
    const double width = highlighted ? 1.5 : 1.0;
    QColor border(Qt::black);
    border.setAlphaF(0.08f);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(highlighted ? blue() : border, width));
    // A stroke is centred on its path, so half its width comes off each side: a 1.5 border is
    // inset by 0.75 and stays within rect.
    const double inset = width / 2;
    p.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), cornerRadius, cornerRadius);
}

void makeSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    QColor text = palette.color(QPalette::WindowText);
    // Replaces the alpha instead of scaling it, so a second call does not fade the text further.
    text.setAlphaF(0.55f);
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
}

void setPixelSize(QWidget* widget, int pixels, QFont::Weight weight) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    widget->setFont(font);
}

void setSymbol(QLabel* label, std::string_view, int, const QColor&) {
    label->setText({});
}

QIcon symbolIcon(std::string_view, int) {
    return {};
}

}  // namespace lumi::ui::look

namespace lumi::ui::look {
QFont brandFont(int pixels, QFont::Weight weight) {
    // Starts from the application's default font, not from a widget's.
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}
void paintAmbient(QPainter&, const QRectF&, double) {}
QWidget* deviceGlyphs(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setFixedSize(220, 100);
    return w;
}
}  // namespace lumi::ui::look
