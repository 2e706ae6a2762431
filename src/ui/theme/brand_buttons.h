#pragma once

#include <QPushButton>

#include "ui/theme/brand.h"

namespace lumi::ui {

// How a brand button draws in one state: its corner radius, and the opacity and scale of the whole button.
struct ButtonLook {
    double cornerRadius = 0;
    double opacity = 1;
    double scale = 1;
    double fillOpacity = 1;  // of the primary colour, for the soft style
    bool operator==(const ButtonLook&) const = default;
};

// White label on a gradient, at least `height` high and as wide as offered; pressed, the whole button
// fades to 80 % and shrinks to 98 % about its centre. Main thread.
class GradientButton : public QPushButton {
    Q_OBJECT

  public:
    static ButtonLook look(double height, bool pressed);

    GradientButton(const QString& text, const Gradient& gradient, double height, QWidget* parent = nullptr);
    void setGradient(const Gradient& gradient);
    const Gradient& gradient() const { return gradient_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Gradient gradient_;
    double height_;
};

// Label in the primary colour on a faint fill of it (8 %, 14 % while pressed); no scale or fade.
class SoftButton : public QPushButton {
    Q_OBJECT

  public:
    static ButtonLook look(double height, bool pressed);

    SoftButton(const QString& text, double height, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double height_;
};

}  // namespace lumi::ui
