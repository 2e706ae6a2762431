/*
 * Paints an on/off switch by hand from the button's checked, enabled and focus state, at the size
 * the constructor fixes from sizeHint.
 */
#include "ui/theme/switch_button.h"

#include <QPainter>

#include "ui/theme/brand.h"
#include "ui/theme/continuous_corners.h"

namespace lumi::ui {

SwitchButton::SwitchButton(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(hasFocus() ? QPen(Brand::blue(), 2) : Qt::NoPen);
    painter.setBrush(isChecked() ? Brand::green() : Brand::primary(0.18));
    painter.drawPath(capsule(track));
    // The knob keeps 2 pixels from the track on every side. At 38 x 22 the track is 36 x 20, so
    // the knob is 16 wide and x is 3 when off, 19 when on.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(QRectF(x, track.top() + 2.5, knob, knob));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace lumi::ui
