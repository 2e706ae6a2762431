/*
 * Paints a soft backdrop as two radial gradients over one rectangle. The glow geometry is worked
 * out apart from the drawing, as plain values; the static paint turns them into brushes, and the
 * widget's paintEvent forwards its own rectangle and stored settings to it.
 */
#include "ui/theme/ambient_background.h"

#include <QPainter>
#include <QRadialGradient>
#include <algorithm>

namespace lumi::ui {

std::array<AmbientBackground::Glow, 2> AmbientBackground::glows(QSizeF size, const Gradient& gradient,
                                                                double intensity) {
    // Radii follow the longer side: a 400 by 200 area gets radii 240 and 220, centred at (40, 0)
    // and (380, 10).
    const double w = size.width(), h = size.height(), r = std::max(w, h);
    const QColor first = gradient.stops.empty() ? Brand::blue() : gradient.stops.front();
    const QColor last = gradient.stops.empty() ? Brand::indigo() : gradient.stops.back();
    return {Glow{first, intensity, QPointF(0.1 * w, 0.0 * h), 0.6 * r},
            Glow{last, 0.9 * intensity, QPointF(0.95 * w, 0.05 * h), 0.55 * r}};
}

void AmbientBackground::paint(QPainter& painter, const QRectF& area, const Gradient& gradient,
                              double intensity) {
    painter.save();
    painter.setClipRect(area);
    painter.setPen(Qt::NoPen);
    for (const Glow& glow : glows(area.size(), gradient, intensity)) {
        if (glow.radius <= 0) continue;
        QRadialGradient radial(area.topLeft() + glow.centre, glow.radius);
        QColor inner = glow.colour, outer = glow.colour;
        inner.setAlphaF(static_cast<float>(std::clamp(glow.opacity, 0.0, 1.0)));
        outer.setAlphaF(0);
        radial.setColorAt(0, inner);
        radial.setColorAt(1, outer);
        painter.setBrush(radial);
        // The whole area is filled, not a circle: past the radius the gradient keeps its
        // transparent last stop, so what lies beneath stays visible.
        painter.drawRect(area);
    }
    painter.restore();
}

AmbientBackground::AmbientBackground(const Gradient& gradient, double intensity, QWidget* parent)
    : QWidget(parent), gradient_(gradient), intensity_(intensity) {
    // As a layer over other widgets it must let clicks through.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AmbientBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), gradient_, intensity_);
}

}  // namespace lumi::ui
