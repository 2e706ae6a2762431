/*
 * Builds closed outlines for rounded shapes, in the coordinates of the given rectangle. One bends
 * each corner with a cubic curve, the other uses ordinary round arcs of half the shorter side.
 */
#include "ui/theme/continuous_corners.h"

#include <algorithm>

namespace lumi::ui {

QPainterPath continuousRoundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    if (r.isEmpty()) return path;
    const double half = std::min(r.width(), r.height()) / 2;
    // On a 100 by 40 rectangle, radius 10 starts the bend 12.8 from the corner; radius 20 would
    // give 25.6 and is held to 20.
    const double a = std::clamp(radius * 1.28, 0.0, half);  // where the bend starts, from the corner
    if (a <= 0) {
        path.addRect(r);
        return path;
    }
    // Both control points lie on the straight edges, so the curve leaves and meets them without a
    // kink.
    const double c = a * 0.33;  // control points, measured from the corner
    const double x0 = r.left(), x1 = r.right(), y0 = r.top(), y1 = r.bottom();
    path.moveTo(x0 + a, y0);
    path.lineTo(x1 - a, y0);
    path.cubicTo(x1 - c, y0, x1, y0 + c, x1, y0 + a);
    path.lineTo(x1, y1 - a);
    path.cubicTo(x1, y1 - c, x1 - c, y1, x1 - a, y1);
    path.lineTo(x0 + a, y1);
    path.cubicTo(x0 + c, y1, x0, y1 - c, x0, y1 - a);
    path.lineTo(x0, y0 + a);
    path.cubicTo(x0, y0 + c, x0 + c, y0, x0 + a, y0);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const double radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace lumi::ui
