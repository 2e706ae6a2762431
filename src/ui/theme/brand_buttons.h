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

// What the brand buttons share: the label's font and accessible name, a height of at least `height` and as
// wide as offered (the label's width plus half the height each side), and the drawing of one look: a
// rounded fill and the centred label, the whole faded and scaled about its centre, and faded further while
// disabled. Main thread.
class BrandButton : public QPushButton {
  public:
    BrandButton(const QString& text, double height, QWidget* parent);
    QSize sizeHint() const override;

  protected:
    double buttonHeight() const { return height_; }
    void paint(const ButtonLook& look, const QBrush& fill, const QColor& label);

  private:
    double height_;
};

// White label on a gradient; pressed, the whole button fades to 80 % and shrinks to 98 % about its
// centre.
class GradientButton : public BrandButton {
    Q_OBJECT

  public:
    static ButtonLook look(double height, bool pressed);

    GradientButton(const QString& text, const Gradient& gradient, double height, QWidget* parent = nullptr);
    void setGradient(const Gradient& gradient);
    const Gradient& gradient() const { return gradient_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Gradient gradient_;
};

// Label in the primary colour on a faint fill of it (8 %, 14 % while pressed); no scale or fade.
class SoftButton : public BrandButton {
    Q_OBJECT

  public:
    static ButtonLook look(double height, bool pressed);

    SoftButton(const QString& text, double height, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumi::ui
