#pragma once

#include <QString>
#include <QWidget>

namespace lumi::ui {

// One line of text cut with "…" when the space offered is too narrow; it never widens its window.
// Main thread.
class ElidedLabel : public QWidget {
    Q_OBJECT

  public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setColour(const QColor& colour);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QString text_;
    QColor colour_;
};

}  // namespace lumi::ui
