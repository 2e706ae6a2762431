/*
 * Draws two button styles through one shared routine. Each style's static look turns the height
 * and pressed state into numbers; its paintEvent picks the fill and label colour from them and
 * hands all three to BrandButton::paint, which knows nothing of the style.
 */
#include "ui/theme/brand_buttons.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/theme/continuous_corners.h"

namespace lumi::ui {

namespace {

constexpr double kRadiusRatio = 0.32;
constexpr double kLabelSize = 13;
constexpr double kDisabledOpacity = 0.45;

// Serves both measuring and painting, so the width hint fits the text as drawn.
QFont labelFont() {
    return Brand::font(kLabelSize, QFont::DemiBold);
}

}  // namespace

BrandButton::BrandButton(const QString& text, double height, QWidget* parent)
    : QPushButton(text, parent), height_(height) {
    setAccessibleName(text);
    // Rounded up so a fractional height is not cut: 36.5 asks for 37 pixels.
    setMinimumHeight(static_cast<int>(std::ceil(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(labelFont());
    setCursor(Qt::PointingHandCursor);
}

QSize BrandButton::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    // Half the height is added on each side: a label 60 wide on a height of 40 asks for 100.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * height_ * 0.5)),
                 static_cast<int>(std::ceil(height_)));
}

void BrandButton::paint(const ButtonLook& look, const QBrush& fill, const QColor& label) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The two opacities multiply: a look of 0.8 on a disabled button comes to 0.36.
    painter.setOpacity(look.opacity * (isEnabled() ? 1.0 : kDisabledOpacity));
    const QRectF bounds(rect());
    // Scaling works about the origin, so the centre is moved there first and back afterwards;
    // otherwise the button would shrink towards its top left corner. The label is scaled too.
    painter.translate(bounds.center());
    painter.scale(look.scale, look.scale);
    painter.translate(-bounds.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(continuousRoundedRect(bounds, look.cornerRadius));
    painter.setPen(label);
    painter.setFont(labelFont());
    painter.drawText(bounds, Qt::AlignCenter, text());
}

ButtonLook GradientButton::look(double height, bool pressed) {
    // The radius comes from the nominal height, not the widget's actual one: 40 gives 12.8.
    return ButtonLook{kRadiusRatio * height, pressed ? 0.8 : 1.0, pressed ? 0.98 : 1.0, 1.0};
}

GradientButton::GradientButton(const QString& text, const Gradient& gradient, double height, QWidget* parent)
    : BrandButton(text, height, parent), gradient_(gradient) {}

void GradientButton::setGradient(const Gradient& gradient) {
    gradient_ = gradient;
    // The base class knows nothing of the gradient, so the repaint has to be asked for here.
    update();
}

void GradientButton::paintEvent(QPaintEvent*) {
    const QRectF bounds(rect());
    paint(look(buttonHeight(), isDown()),
          Brand::linear(gradient_, QPointF(bounds.left(), bounds.center().y()),
                        QPointF(bounds.right(), bounds.center().y())),
          Qt::white);
}

ButtonLook SoftButton::look(double height, bool pressed) {
    return ButtonLook{kRadiusRatio * height, 1.0, 1.0, pressed ? 0.14 : 0.08};
}

SoftButton::SoftButton(const QString& text, double height, QWidget* parent)
    : BrandButton(text, height, parent) {}

void SoftButton::paintEvent(QPaintEvent*) {
    const ButtonLook state = look(buttonHeight(), isDown());
    // The shared paint does not read fillOpacity, so the pressed state shows only because it is
    // put into the fill colour here.
    paint(state, Brand::primary(state.fillOpacity), Brand::primary());
}

}  // namespace lumi::ui
