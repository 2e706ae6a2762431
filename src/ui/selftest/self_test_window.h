#pragma once

#include <QWidget>
#include <cstdint>

namespace lumi::ui {

// The self-test's pattern window: frameless, above other windows, letting the mouse through and never
// taking the focus (pointer crossing on the receiver follows the focus). Shown without activating.
// Thread: the GUI thread.
class TestPatternWindow final : public QWidget {
  public:
    static constexpr Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                             Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus;

    TestPatternWindow();
    std::int64_t frameNumber() const { return frameNumber_; }
    // One frame more, drawn at the next paint.
    void nextFrame();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::int64_t frameNumber_ = 0;
};

}  // namespace lumi::ui
