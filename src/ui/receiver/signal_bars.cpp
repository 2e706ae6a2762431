/*
 * Draws a small signal meter whose bars are computed from the level by a static function, apart
 * from the painting. A new level updates the accessible name and schedules a repaint.
 */
#include "ui/receiver/signal_bars.h"

#include <QPainter>
#include <cmath>

#include "ui/format/number_format.h"
#include "ui/theme/brand.h"
#include "ui/theme/continuous_corners.h"

namespace lumi::ui {

std::array<SignalBars::Bar, SignalBars::kBars> SignalBars::bars(int level) {
    std::array<Bar, kBars> out;
    // Heights are 4, 7, 10 and 13, the last equal to kHeight. Level 2 lights the first two; zero
    // or less lights none, and 4 or more lights all.
    for (int i = 0; i < kBars; ++i) out[i] = Bar{4.0 + 3.0 * i, i < level};
    return out;
}

SignalBars::SignalBars(int level, QWidget* parent) : QWidget(parent), level_(level) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName("Signal : " + NumberFormat::qInteger(level) + " sur 4");
}

void SignalBars::setLevel(int level) {
    if (level == level_) return;
    level_ = level;
    setAccessibleName("Signal : " + NumberFormat::qInteger(level) + " sur 4");
    update();
}

QSize SignalBars::sizeHint() const {
    // 4 bars of 3 and 3 gaps of 2 make 18.
    return QSize(static_cast<int>(std::ceil(kBars * kWidth + (kBars - 1) * kSpacing)),
                 static_cast<int>(kHeight));
}

void SignalBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto all = bars(level_);
    // Centres the bars in a taller widget: at height 20 the baseline is 16.5 and the tallest bar
    // starts at 3.5.
    const double bottom = (height() + kHeight) / 2;
    for (int i = 0; i < kBars; ++i) {
        const QRectF bar(i * (kWidth + kSpacing), bottom - all[i].height, kWidth, all[i].height);
        painter.fillPath(continuousRoundedRect(bar, kCornerRadius),
                         all[i].lit ? Brand::green() : Brand::primary(kFaintOpacity));
    }
}

}  // namespace lumi::ui
