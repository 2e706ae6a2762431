/*
 * Paints a two-state switch over QAbstractButton, which holds the checked state and turns clicks
 * and keys into toggles. Painting reads the checked, enabled and focus states afresh, so the class
 * keeps no state of its own.
 */
#include "ui/controls/switch_button.h"

#include <QPainter>
#include <QPainterPath>

namespace lumi::ui {

namespace {
// The accent of the switch when on; off, a faint fill of the text colour.
const QColor onColour = QColor::fromRgbF(0.20f, 0.52f, 1.00f);
}  // namespace

SwitchButton::SwitchButton(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Leaves two pixels around the track: 34 by 20 becomes 38 by 24, and paintEvent centres the track
// in whatever size it gets.
QSize SwitchButton::sizeHint() const {
    return {trackWidth + 4, trackHeight + 4};
}

bool SwitchButton::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(QPointF((width() - trackWidth) / 2.0, (height() - trackHeight) / 2.0),
                       QSizeF(trackWidth, trackHeight));
    QColor fill = isChecked() ? onColour : palette().color(QPalette::WindowText);
    if (!isChecked()) fill.setAlphaF(0.18f);
    // Halves the alpha already chosen: off goes from 0.18 to 0.09, on from 1 to 0.5.
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);

    const double knob = trackHeight - 4;
    // The knob is 16 wide, so its left edge sits 2 pixels into the track when off and 16 (34 - 2 -
    // 16) when on.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));

    if (hasFocus()) {
        QColor ring = onColour;
        ring.setAlphaF(0.5f);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 2));
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), trackHeight / 2.0 + 1.5,
                          trackHeight / 2.0 + 1.5);
    }
}

}  // namespace lumi::ui
