#pragma once

#include <QAbstractButton>

namespace lumi::ui {

// An on/off switch: a capsule with a round knob, filled with the accent colour when on. Checkable; Space
// toggles it when it has the focus. Main thread.
class SwitchButton : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int trackWidth = 34;
    static constexpr int trackHeight = 20;

    // `accessibleName` is the text of the row the switch belongs to.
    explicit SwitchButton(const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

}  // namespace lumi::ui
