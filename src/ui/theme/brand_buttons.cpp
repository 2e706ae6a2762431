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

QFont labelFont() {
    return Brand::font(kLabelSize, QFont::DemiBold);
}

void setUp(QPushButton& button, const QString& text, double height) {
    button.setAccessibleName(text);
    button.setMinimumHeight(static_cast<int>(std::ceil(height)));
    button.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button.setFont(labelFont());
    button.setCursor(Qt::PointingHandCursor);
}

QSize hint(const QPushButton& button, double height) {
    const QFontMetricsF metrics(labelFont());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(button.text()) + 2 * height * 0.5)),
                 static_cast<int>(std::ceil(height)));
}

}  // namespace

ButtonLook GradientButton::look(double height, bool pressed) {
    return ButtonLook{kRadiusRatio * height, pressed ? 0.8 : 1.0, pressed ? 0.98 : 1.0, 1.0};
}

GradientButton::GradientButton(const QString& text, const Gradient& gradient, double height, QWidget* parent)
    : QPushButton(text, parent), gradient_(gradient), height_(height) {
    setUp(*this, text, height);
}

void GradientButton::setGradient(const Gradient& gradient) {
    gradient_ = gradient;
    update();
}

QSize GradientButton::sizeHint() const {
    return hint(*this, height_);
}

void GradientButton::paintEvent(QPaintEvent*) {
    const ButtonLook state = look(height_, isDown());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(state.opacity * (isEnabled() ? 1.0 : kDisabledOpacity));
    const QRectF bounds(rect());
    painter.translate(bounds.center());
    painter.scale(state.scale, state.scale);
    painter.translate(-bounds.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Brand::linear(gradient_, QPointF(bounds.left(), bounds.center().y()),
                                   QPointF(bounds.right(), bounds.center().y())));
    painter.drawPath(continuousRoundedRect(bounds, state.cornerRadius));
    painter.setPen(Qt::white);
    painter.setFont(labelFont());
    painter.drawText(bounds, Qt::AlignCenter, text());
}

ButtonLook SoftButton::look(double height, bool pressed) {
    return ButtonLook{kRadiusRatio * height, 1.0, 1.0, pressed ? 0.14 : 0.08};
}

SoftButton::SoftButton(const QString& text, double height, QWidget* parent)
    : QPushButton(text, parent), height_(height) {
    setUp(*this, text, height);
}

QSize SoftButton::sizeHint() const {
    return hint(*this, height_);
}

void SoftButton::paintEvent(QPaintEvent*) {
    const ButtonLook state = look(height_, isDown());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
    const QRectF bounds(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Brand::primary(state.fillOpacity));
    painter.drawPath(continuousRoundedRect(bounds, state.cornerRadius));
    painter.setPen(Brand::primary());
    painter.setFont(labelFont());
    painter.drawText(bounds, Qt::AlignCenter, text());
}

}  // namespace lumi::ui
