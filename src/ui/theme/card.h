#pragma once

#include <QRectF>
#include <QWidget>

class QPainter;

namespace lumi::ui {

// The background every card of the program sits on: a faint fill of the primary colour and a thin
// border, or a border in the blue brand gradient when the card is highlighted.
struct CardLook {
    QRectF fill;    // the rounded rectangle behind the content
    QRectF border;  // the border's path, inset by half its width so it stays inside the fill
    double cornerRadius = 0;
    double lineWidth = 1;
    bool gradientBorder = false;
    double fillOpacity = 0.045;
    double borderOpacity = 0.08;  // of the primary colour, when not highlighted

    static CardLook of(const QRectF& bounds, bool highlighted, double cornerRadius);
    bool operator==(const CardLook&) const = default;
};

void paintCardBackground(QPainter& painter, const CardLook& look);
void paintCardBorder(QPainter& painter, const CardLook& look);

// A container drawn with the card background; give it a layout like any widget. Main thread.
class Card : public QWidget {
    Q_OBJECT

  public:
    explicit Card(double cornerRadius = 18, QWidget* parent = nullptr);
    void setHighlighted(bool highlighted);
    bool highlighted() const { return highlighted_; }
    double cornerRadius() const { return cornerRadius_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double cornerRadius_;
    bool highlighted_ = false;
};

}  // namespace lumi::ui
