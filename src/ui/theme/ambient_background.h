#pragma once

#include <array>

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include "ui/theme/brand.h"

namespace lumi::ui {

// Two soft radial glows near the top corners of the space offered, in the first and last colours of a
// gradient. Paint it first in a window's paintEvent, or use the widget as a background layer.
class AmbientBackground : public QWidget {
    Q_OBJECT

  public:
    struct Glow {
        QColor colour;  // opaque; fades from `opacity` at the centre to 0 at `radius`
        double opacity = 0;
        QPointF centre;  // in the area's coordinates
        double radius = 0;
        bool operator==(const Glow&) const = default;
    };

    // A gradient without stops glows in Brand blue and indigo.
    static std::array<Glow, 2> glows(QSizeF size, const Gradient& gradient, double intensity);
    static void paint(QPainter& painter, const QRectF& area, const Gradient& gradient, double intensity);

    AmbientBackground(const Gradient& gradient, double intensity, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Gradient gradient_;
    double intensity_;
};

}  // namespace lumi::ui
