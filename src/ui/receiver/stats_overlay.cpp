/*
 * Formats the receiver's figures as three lines of text, then paints them into an image. The two
 * steps are separate so that a caller can compare the lines and skip painting when they are
 * unchanged.
 */
#include "ui/receiver/stats_overlay.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/format/number_format.h"
#include "ui/receiver/overlay_bitmap.h"
#include "ui/theme/brand.h"
#include "ui/theme/continuous_corners.h"

namespace lumi::ui {

std::optional<StatsOverlay::Lines> StatsOverlay::lines(const ReceiverState& state) {
    // Both conditions must hold; the dereference below relies on this test.
    if (!state.showStatsOverlay || !state.stats) return std::nullopt;
    const receiver::ReceiverStats& s = *state.stats;
    const QString rate =
        NumberFormat::qFixed(s.fps, 0) + " i/s · " + NumberFormat::qFixed(s.bitrateMbps, 0) + " Mb/s";
    const QString decode =
        "Décodage " + NumberFormat::qFixed(s.decodeMs, 1) + " ms" + (s.hardwareDecoder ? " (matériel)" : "");
    QString stream = QString::fromStdString(s.codec) + " · " + QString::fromStdString(s.resolution) + " · ";
    if (state.activeLink) stream += QString::fromUtf8(core::displayName(*state.activeLink));
    return Lines{rate, decode, stream};
}

receiver::OverlayImage StatsOverlay::paint(const Lines& lines, double scale) {
    const QFont font = Brand::monoFont(kFontSize, QFont::Medium);
    const QFontMetricsF metrics(font);
    double textWidth = 0;
    // The widest line sets the width of the box.
    for (const QString& line : lines) textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    const double lineHeight = metrics.height();
    const double width = std::ceil(textWidth + 2 * kPadding);
    // Three lines, two gaps and the padding at both ends: a line height of 15 gives 45 + 4 + 20 =
    // 69.
    const double height = std::ceil(3 * lineHeight + 2 * kSpacing + 2 * kPadding);
    const auto anchor = receiver::OverlayImage::Anchor::topTrailing;
    return overlayBitmap(width, height, scale, anchor, kMargin, kMargin, [&](QPainter& painter) {
        painter.fillPath(continuousRoundedRect(QRectF(0, 0, width, height), kCornerRadius),
                         QColor::fromRgbF(0, 0, 0, kFillOpacity));
        painter.setPen(Qt::white);
        painter.setFont(font);
        double y = kPadding;
        for (const QString& line : lines) {
            // With a line height of 15 the lines start at 10, 27 and 44, and the last ends at 59,
            // leaving the bottom padding of 10. Right alignment puts any width gained by rounding
            // up on the left.
            painter.drawText(QRectF(kPadding, y, width - 2 * kPadding, lineHeight),
                             Qt::AlignRight | Qt::AlignVCenter, line);
            y += lineHeight + kSpacing;
        }
    });
}

}  // namespace lumi::ui
