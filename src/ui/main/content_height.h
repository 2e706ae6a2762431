#pragma once

#include <QWidget>

namespace lumi::ui {

// A window piece of fixed width whose height follows its content: at that width, wrapped texts take
// every line they need, whatever the font. A layout size constraint cannot do it, as it would also set
// the width from the texts' own preferred one. Main thread.

// The height the widget's layout needs at `width`.
int contentHeight(const QWidget& widget, int width);
// Fixes the widget's height to contentHeight when it differs.
void fitContentHeight(QWidget& widget, int width);
// Fits the widget now and again after every layout request it gets, for as long as it lives.
void keepContentHeight(QWidget& widget, int width);

}  // namespace lumi::ui
