#pragma once

#include <QTimer>
#include <QWidget>
#include <optional>

#include "platform/queue/clock.h"

namespace lumi::ui {

// A ring in the teal gradient that grows from 62 % to 100 % of its frame while fading out, over 2.2 s
// eased out, then starts again small and visible, without end; it starts `delay` seconds after it is
// shown. The look is a function of the clock; the timer only asks for repaints while the ring is shown.
class PulseRing : public QWidget {
    Q_OBJECT

  public:
    static constexpr double kPeriod = 2.2, kRestScale = 0.62, kRestOpacity = 0.6, kLineWidth = 2;

    struct Look {
        double scale = kRestScale;
        double opacity = kRestOpacity;
        bool operator==(const Look&) const = default;
    };
    // The look `elapsed` seconds after the ring came on screen.
    static Look look(double elapsed, double delay);
    // The standard ease-out curve (cubic Bézier 0, 0, 0.58, 1) at t in 0…1.
    static double easeOut(double t);

    explicit PulseRing(double delay, const platform::Clock& clock = platform::SystemClock::shared(),
                       QWidget* parent = nullptr);
    Look currentLook() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    double delay_;
    const platform::Clock& clock_;
    std::optional<double> shownAt_;
    QTimer frames_;
};

}  // namespace lumi::ui
