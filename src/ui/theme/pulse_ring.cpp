/*
 * Animates a ring that grows and fades in a repeating cycle. The look is a pure function of the
 * time since the ring was shown, and the timer does no more than ask for repaints, so a late frame
 * skips ahead instead of slowing the pulse. Showing sets the start time and hiding clears it.
 */
#include "ui/theme/pulse_ring.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/theme/brand.h"

namespace lumi::ui {

double PulseRing::easeOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    // x(s) = 3(1-s)s²·0.58 + s³ rises monotonically: find s for x = t by bisection, then y(s).
    const auto x = [](double s) { return 3 * (1 - s) * s * s * 0.58 + s * s * s; };
    double lo = 0, hi = 1;
    // Forty halvings narrow s to about 1e-12.
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (x(mid) < t ? lo : hi) = mid;
    }
    const double s = (lo + hi) / 2;
    // Same curve with 1 in place of 0.58: t = 0.5 gives about 0.68, so the motion is fast first
    // and slow at the end.
    return 3 * (1 - s) * s * s + s * s * s;
}

PulseRing::Look PulseRing::look(double elapsed, double delay) {
    const double running = elapsed - delay;
    // Written as a negation so that a NaN time also gives the default look, like the time before
    // the delay is over.
    if (!(running > 0)) return Look{};
    // fmod wraps the time into one period, so each cycle starts again from progress 0.
    const double progress = easeOut(std::fmod(running, kPeriod) / kPeriod);
    // Goes from the rest scale and opacity to full scale and opacity 0.
    return Look{kRestScale + (1 - kRestScale) * progress, kRestOpacity * (1 - progress)};
}

PulseRing::PulseRing(double delay, const platform::Clock& clock, QWidget* parent)
    : QWidget(parent), delay_(delay), clock_(clock) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // About 30 repaints a second.
    frames_.setInterval(33);
    connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

PulseRing::Look PulseRing::currentLook() const {
    if (!shownAt_) return Look{};
    return look(clock_.nowSeconds() - *shownAt_, delay_);
}

void PulseRing::showEvent(QShowEvent*) {
    // A ring shown again starts over after its delay.
    shownAt_ = clock_.nowSeconds();
    frames_.start();
}

void PulseRing::hideEvent(QHideEvent*) {
    frames_.stop();
    shownAt_.reset();
}

void PulseRing::paintEvent(QPaintEvent*) {
    const Look state = currentLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(state.opacity);
    const QRectF frame(rect());
    // Half the pen lies outside the circle all round, so taking off one line width keeps the
    // stroke inside the frame at full scale.
    const double side = std::min(frame.width(), frame.height()) * state.scale - kLineWidth;
    QRectF circle(0, 0, side, side);
    circle.moveCenter(frame.center());
    QPen pen(QBrush(Brand::linear(Brand::tealGradient(), frame.topLeft(), frame.bottomLeft())), kLineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
}

}  // namespace lumi::ui
