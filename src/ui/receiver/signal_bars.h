#pragma once

#include <QWidget>
#include <array>

namespace lumi::ui {

// Four bars of rising height, the first `level` lit in green, the others faint. Main thread.
class SignalBars : public QWidget {
  public:
    static constexpr int kBars = 4;
    static constexpr double kWidth = 3, kSpacing = 2, kCornerRadius = 1, kHeight = 13, kFaintOpacity = 0.18;

    struct Bar {
        double height = 0;
        bool lit = false;
        bool operator==(const Bar&) const = default;
    };
    static std::array<Bar, kBars> bars(int level);

    explicit SignalBars(int level = 0, QWidget* parent = nullptr);
    void setLevel(int level);
    int level() const { return level_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int level_;
};

}  // namespace lumi::ui
