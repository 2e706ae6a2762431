/*
 * Supplies the colours, gradients and fonts the windows draw with. The neutral colours are read
 * from the application palette on each call, so they follow a palette change, while the gradients
 * and the font family are settled on first use and kept. The font getters differ in their family
 * and share one helper for size and weight.
 */
#include "ui/theme/brand.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

namespace lumi::ui {

const Gradient& Brand::blueGradient() {
    static const Gradient gradient{{blue(), indigo()}};
    return gradient;
}

const Gradient& Brand::tealGradient() {
    static const Gradient gradient{{teal(), blue()}};
    return gradient;
}

QLinearGradient Brand::linear(const Gradient& gradient, QPointF start, QPointF end) {
    // With no stops none is set here, and Qt then draws its default black to white.
    QLinearGradient linear(start, end);
    const auto& stops = gradient.stops;
    if (stops.size() == 1) linear.setColorAt(0, stops[0]);
    // Dividing by the count less one puts the ends at 0 and 1: three stops land at 0, 0.5 and 1.
    // The size test keeps a single stop from dividing 0 by 0.
    for (std::size_t i = 0; stops.size() > 1 && i < stops.size(); ++i)
        linear.setColorAt(double(i) / double(stops.size() - 1), stops[i]);
    return linear;
}

QColor Brand::primary() {
    return QApplication::palette().color(QPalette::WindowText);
}

QColor Brand::secondary() {
    return primary(0.55);
}

QColor Brand::primary(double opacity) {
    QColor colour = primary();
    // Replaces the palette colour's own alpha rather than multiplying it.
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QString Brand::roundedFamily() {
    // Fonts installed after start-up do not count; the answer is the same for the whole run.
    static const QString family = QFontDatabase::families().contains(kRoundedFamily)
                                      ? QString(kRoundedFamily)
                                      : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    return family;
}

namespace {

QFont sized(QFont font, double pixelSize, QFont::Weight weight) {
    // Qt wants a whole pixel size above zero: 12.5 becomes 13, and 0 becomes 1.
    font.setPixelSize(std::max(1, static_cast<int>(pixelSize + 0.5)));
    font.setWeight(weight);
    return font;
}

}  // namespace

QFont Brand::font(double pixelSize, QFont::Weight weight) {
    return sized(QFont(roundedFamily()), pixelSize, weight);
}

QFont Brand::plainFont(double pixelSize, QFont::Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), pixelSize, weight);
}

QFont Brand::monoFont(double pixelSize, QFont::Weight weight) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), pixelSize, weight);
}

}  // namespace lumi::ui
