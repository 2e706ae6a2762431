#pragma once

#include <QAbstractButton>
#include <QObject>

#include "platform/queue/published.h"
#include "ui/controls/bound.h"

namespace lumi::ui {

// Keeps a subscription as long as `owner` lives (it ends when the owner is destroyed).
void keepWhile(QObject* owner, platform::Subscription subscription);

// Binds a checkable button both ways: a click sets the owner's value; a change of the owner moves the
// button without emitting toggled again, so nothing echoes back into the owner. The binding lives as
// long as the button.
void bindToggle(QAbstractButton* button, Bound<bool> value);

// Calls `refresh` now and after every change of the watched owner, as long as `owner` lives.
void follow(QObject* owner, const std::function<platform::Subscription(std::function<void()>)>& watch,
            const std::function<void()>& refresh);

}  // namespace lumi::ui
