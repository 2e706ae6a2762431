#pragma once

#include <utility>

#include "platform/queue/notifier.h"
#include "platform/queue/subscription.h"

namespace lumi::platform {

// A value that the UI shows, with its change observers. Main thread only: every assignment stores the
// value, then calls each observer synchronously with it, even when it did not change. An observer may
// subscribe, cancel or assign again from inside its callback.
template <class T>
class Published {
  public:
    using Observer = std::function<void(const T&)>;

    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }

    void set(T value) {
        value_ = std::move(value);
        // A copy: an observer that assigns again must not change what the others of this round get.
        const T delivered = value_;
        changes_.notify(delivered);
    }

    // The observer receives the current value at once, then every assigned value.
    [[nodiscard]] Subscription subscribe(Observer observer) const {
        auto shared = std::make_shared<Observer>(std::move(observer));
        Subscription subscription = changes_.subscribe([shared](const T& v) { (*shared)(v); });
        (*shared)(value_);
        return subscription;
    }

  private:
    T value_;
    Notifier<const T&> changes_;
};

}  // namespace lumi::platform
