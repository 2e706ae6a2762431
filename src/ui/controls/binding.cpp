/*
 * Ties widgets to values owned elsewhere by making each subscription a child of a QObject, so that
 * Qt's deletion of children ends it. bindToggle() uses follow() for the way from owner to button
 * and the toggled signal for the way back.
 */
#include "ui/controls/binding.h"

#include <QSignalBlocker>

namespace lumi::ui {

namespace {
class SubscriptionKeeper : public QObject {
  public:
    SubscriptionKeeper(QObject* owner, platform::Subscription subscription)
        : QObject(owner), subscription_(std::move(subscription)) {}

  private:
    platform::Subscription subscription_;
};
}  // namespace

void keepWhile(QObject* owner, platform::Subscription subscription) {
    new SubscriptionKeeper(owner, std::move(subscription));
}

void bindToggle(QAbstractButton* button, Bound<bool> value) {
    // Set before connecting, so the starting state does not call the setter.
    button->setChecked(value.get());
    QObject::connect(button, &QAbstractButton::toggled, button, [set = value.set](bool on) { set(on); });
    follow(button, value.watch, [button, get = value.get] {
        const bool now = get();
        // When a click has set the owner's value, the resulting notification finds both equal and
        // stops here.
        if (button->isChecked() == now) return;
        const QSignalBlocker quiet(button);
        button->setChecked(now);
        button->update();
    });
}

void follow(QObject* owner, const std::function<platform::Subscription(std::function<void()>)>& watch,
            const std::function<void()>& refresh) {
    refresh();
    keepWhile(owner, watch(refresh));
}

}  // namespace lumi::ui
