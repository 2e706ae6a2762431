/*
 * Measures the hint's box and paints it with its shadow into an image for the renderer. The
 * measuring pass wraps the text in the room left beside the symbol and gives rectangles relative
 * to the box; the painting pass shifts them by the shadow's margin and wraps the text again to
 * draw it. Both passes must use the same fonts, wrap mode and width, or the drawn lines would not
 * fit the measured box.
 */
#include "ui/receiver/crossing_hint_overlay.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/receiver/overlay_bitmap.h"
#include "ui/theme/brand.h"
#include "ui/theme/continuous_corners.h"
#include "ui/theme/symbols.h"

namespace lumi::ui {

namespace {

constexpr SymbolName kSymbol = "cursorarrow.motionlines";

QFont textFont() {
    return Brand::plainFont(CrossingHintOverlay::kTextSize, QFont::Medium);
}

QFont symbolGlyphFont() {
    QFont font = symbolFont(CrossingHintOverlay::kSymbolSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Lays the text out in lines no wider than `width`; answers the widest line and the total height.
QSizeF wrap(QTextLayout& layout, double width, int& lines) {
    layout.beginLayout();
    double height = 0, widest = 0;
    lines = 0;
    // An invalid line marks the end of the text. Each line needs its width before its height and
    // natural width can be read, and the running height places the next one below it.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    return {widest, height};
}

}  // namespace

// The test is for presence, not content: a hint holding an empty string is still answered as a
// text.
std::optional<QString> CrossingHintOverlay::text(const ReceiverState& state) {
    if (!state.crossingHint) return std::nullopt;
    return QString::fromStdString(*state.crossingHint);
}

CrossingHintOverlay::Layout CrossingHintOverlay::layout(const QString& text) {
    const QFontMetricsF symbolMetrics(symbolGlyphFont());
    const QSizeF symbol(symbolMetrics.horizontalAdvance(kSymbol.text()), symbolMetrics.height());
    // With a symbol 20 points wide, the text gets 560 - 32 - 20 - 10 = 498 points and starts at x
    // = 46.
    const double textWidth = kMaxWidth - 2 * kPadX - symbol.width() - kSpacing;
    QTextLayout lines(text, textFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    lines.setTextOption(option);
    Layout out;
    const QSizeF wrapped = wrap(lines, textWidth, out.lines);
    const double contentHeight = std::max(symbol.height(), wrapped.height());
    out.symbol = QRectF(QPointF(kPadX, kPadY), symbol);
    out.text = QRectF(kPadX + symbol.width() + kSpacing, kPadY, std::ceil(wrapped.width()), wrapped.height());
    // The box shrinks to a short text. Rounding up could pass the maximum by a fraction of a
    // point, hence the cap.
    out.box = QSizeF(std::min(kMaxWidth, std::ceil(out.text.right() + kPadX)),
                     std::ceil(contentHeight + 2 * kPadY));
    return out;
}

receiver::OverlayImage CrossingHintOverlay::paint(const QString& text, double scale) {
    const Layout look = layout(text);
    // Room for the shadow around the box.
    const double margin = kShadowRadius + kShadowOffsetY;
    // The margin is 8 + 2 = 10 points on each side, just what the shadow needs below the box,
    // where its growth and its downward offset add up.
    const double width = look.box.width() + 2 * margin;
    const double height = look.box.height() + 2 * margin;
    const auto anchor = receiver::OverlayImage::Anchor::topCentre;
    // The image starts higher than the box by the margin: at 28 - 10 = 18 points, so that the box
    // itself sits at 28.
    return overlayBitmap(width, height, scale, anchor, kTop - margin, 0, [&](QPainter& painter) {
        const QRectF box(QPointF(margin, margin), look.box);
        // A soft shadow: the box's shape grown in steps up to `kShadowRadius`, each one faint, so that they
        // add up to the shadow's opacity under the box and fade towards its edge.
        const int steps = 8;
        // Solves 1 - (1 - alpha)^8 = 0.3, which gives about 0.044 a layer: eight layers laid over
        // each other reach the full shadow opacity.
        const double alpha = 1 - std::pow(1 - kShadowOpacity, 1.0 / steps);
        for (int i = steps; i >= 1; --i) {
            const double grow = kShadowRadius * i / steps;
            painter.fillPath(
                continuousRoundedRect(box.adjusted(-grow, -grow, grow, grow).translated(0, kShadowOffsetY),
                                      kCornerRadius + grow),
                QColor::fromRgbF(0, 0, 0, alpha));
        }
        // The box itself replaces what the shadow put under it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillPath(continuousRoundedRect(box, kCornerRadius), QColor::fromRgbF(0, 0, 0, kFillOpacity));
        // Back to blending, so that the glyphs' soft edges mix with the box instead of replacing
        // its pixels.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

        painter.setPen(Qt::white);
        painter.setFont(symbolGlyphFont());
        painter.drawText(look.symbol.translated(margin, margin), Qt::AlignLeft | Qt::AlignTop,
                         kSymbol.text());
        QTextLayout lines(text, textFont());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        lines.setTextOption(option);
        int count = 0;
        wrap(lines, kMaxWidth - 2 * kPadX - look.symbol.width() - kSpacing, count);
        lines.draw(&painter, look.text.topLeft() + QPointF(margin, margin));
    });
}

}  // namespace lumi::ui
