#pragma once

#include <QAbstractButton>

namespace lumi::ui {

// An on/off switch: a capsule track, green when on, with a round knob. Checkable; give it an accessible
// name, since it shows no label. Main thread.
class SwitchButton : public QAbstractButton {
    Q_OBJECT

  public:
    explicit SwitchButton(const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(38, 22); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace lumi::ui
