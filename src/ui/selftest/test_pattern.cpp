#include "ui/selftest/test_pattern.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/theme/brand.h"

namespace lumi::ui {

namespace {

// The remainder with the divisor's sign, so a (never expected) negative frame still lands on the grid.
double positiveMod(double value, double divisor) {
    const double r = std::fmod(value, divisor);
    return r < 0 ? r + divisor : r;
}

}  // namespace

TestPattern::Frame TestPattern::frame(std::int64_t n, double width, double /*height*/) {
    Frame f;
    const double frameNumber = static_cast<double>(n);
    for (double x = positiveMod(lineStep * frameNumber, lineSpacing); x < width; x += lineSpacing)
        f.lines.push_back(x);
    f.barX = positiveMod(barStep * frameNumber, width + barWidth) - barWidth;
    f.caption = "Lumitravex \u00b7 auto-test \u00b7 image " + std::to_string(n);
    return f;
}

void TestPattern::paint(QPainter& painter, std::int64_t n, double width, double height) {
    const Frame f = frame(n, width, height);
    painter.fillRect(QRectF(0, 0, width, height), background());
    for (double x : f.lines) painter.fillRect(QRectF(x, 0, lineWidth, height), lineColour());
    painter.fillRect(QRectF(f.barX, 0, barWidth, height), barColour());
    // Figures in a monospaced face, so the caption does not wobble as the number grows.
    QFont font = Brand::monoFont(captionSize, QFont::Bold);
    painter.setFont(font);
    painter.setPen(captionColour());
    const QFontMetricsF metrics(font);
    // The caption's baseline sits so that its text is centred on the middle of the area.
    const double baseline = height / 2 + (metrics.ascent() - metrics.descent()) / 2;
    painter.drawText(QPointF(captionX, baseline), QString::fromStdString(f.caption));
}

}  // namespace lumi::ui
