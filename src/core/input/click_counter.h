#pragma once

#include <cmath>

#include "core/input/geometry.h"

namespace lumi::core {

// Counts the presses of one button that make a multiple click: a press within `interval` seconds of the
// previous one and at most `distance` points away from it on each axis adds one (a triple click is 3);
// any other press starts again at 1. The platform gives both figures (its double-click settings).
// Thread: its owner's.
class ClickCounter {
  public:
    ClickCounter(double intervalSeconds, double distance) : interval_(intervalSeconds), distance_(distance) {}

    // `seconds`: the press's time stamp; `at`: where it happened. Returns its click count.
    int press(double seconds, Point at) {
        const bool continues = hasLast_ && seconds >= lastSeconds_ && seconds - lastSeconds_ <= interval_ &&
                               std::abs(at.x - lastAt_.x) <= distance_ &&
                               std::abs(at.y - lastAt_.y) <= distance_;
        count_ = continues ? count_ + 1 : 1;
        hasLast_ = true;
        lastSeconds_ = seconds;
        lastAt_ = at;
        return count_;
    }
    void reset() {
        hasLast_ = false;
        count_ = 0;
    }

  private:
    double interval_;
    double distance_;
    bool hasLast_ = false;
    double lastSeconds_ = 0;
    Point lastAt_;
    int count_ = 0;
};

}  // namespace lumi::core
