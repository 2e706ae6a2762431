/*
 * Paints a device symbol on a gradient tile and lets a graphics effect add the shadow. All
 * proportions come from look, which scales them with the size; the constructor uses it for the
 * shadow and paintEvent for the tile and symbol. The size and shadow are fixed at construction,
 * while the family and gradient can change later.
 */
#include "ui/theme/device_glyph.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <cmath>

#include "ui/theme/continuous_corners.h"

namespace lumi::ui {

DeviceGlyph::Look DeviceGlyph::look(double size) {
    // A size of 50 gives a corner radius of 14, a symbol of 22, a shadow radius of 6 and an offset
    // of 3.
    return Look{0.28 * size, 0.44 * size, 0.12 * size, 0.06 * size, 0.25};
}

SymbolName DeviceGlyph::symbolName(std::string_view family) {
    struct Row {
        std::string_view family;
        SymbolName symbol;
    };
    static constexpr Row table[] = {
        {"ipad", "ipad.landscape"},  {"android", "ipad.landscape"}, {"windows", "pc"},
        {"network", "network"},      {"macbook", "laptopcomputer"}, {"macmini", "macmini"},
        {"imac", "desktopcomputer"},
    };
    for (const auto& row : table)
        if (row.family == family) return row.symbol;
    return "display";
}

DeviceGlyph::DeviceGlyph(std::string_view family, double size, const Gradient& gradient, QWidget* parent)
    : QWidget(parent), size_(size), gradient_(gradient), symbol_(symbolName(family)) {
    // The widget needs whole pixels, but the tile is painted at the exact size: 40.5 makes a
    // widget of 41 with a tile of 40.5 in it.
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
    const Look shape = look(size);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    // Qt's blur radius spreads about twice as far as a Gaussian radius of the same number.
    shadow->setBlurRadius(2 * shape.shadowRadius);
    shadow->setOffset(0, shape.shadowOffsetY);
    QColor colour = Brand::indigo();
    colour.setAlphaF(static_cast<float>(shape.shadowOpacity));
    shadow->setColor(colour);
    // The widget takes ownership of the effect, which shades the painted pixels and so follows the
    // rounded tile.
    setGraphicsEffect(shadow);
}

void DeviceGlyph::set(std::string_view family, const Gradient& gradient) {
    symbol_ = symbolName(family);
    gradient_ = gradient;
    // The size never changes, so a repaint is enough and the layout need not be told.
    update();
}

void DeviceGlyph::paintEvent(QPaintEvent*) {
    const Look shape = look(size_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0, 0, size_, size_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Brand::linear(gradient_, tile.topLeft(), tile.bottomRight()));
    painter.drawPath(continuousRoundedRect(tile, shape.cornerRadius));
    painter.setPen(Qt::white);
    painter.setFont(symbolFont(shape.symbolSize));
    painter.drawText(tile, Qt::AlignCenter, symbol_.text());
}

}  // namespace lumi::ui
