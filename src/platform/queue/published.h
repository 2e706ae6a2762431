#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace lumi::platform {

// Ends one observation of a Published value when destroyed or cancelled; safe after the value is gone.
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }

  private:
    std::function<void()> cancel_;
};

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
        // Observers may change the list (or the value) while we notify: walk a copy, skip cancelled ones.
        std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> current(observers_->begin(),
                                                                                 observers_->end());
        const T delivered = value_;
        for (const auto& [id, observer] : current)
            if (observers_->count(id)) (*observer)(delivered);
    }

    // The observer receives the current value at once, then every assigned value.
    [[nodiscard]] Subscription subscribe(Observer observer) const {
        const std::uint64_t id = nextId_++;
        auto shared = std::make_shared<Observer>(std::move(observer));
        (*observers_)[id] = shared;
        std::weak_ptr<Observers> weak = observers_;
        Subscription subscription([weak, id] {
            if (auto list = weak.lock()) list->erase(id);
        });
        (*shared)(value_);
        return subscription;
    }

  private:
    using Observers = std::map<std::uint64_t, std::shared_ptr<Observer>>;
    T value_;
    mutable std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
    mutable std::uint64_t nextId_ = 0;
};

}  // namespace lumi::platform
