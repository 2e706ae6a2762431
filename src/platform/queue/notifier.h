#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/queue/subscription.h"

namespace lumi::platform {

// Tells any number of observers that something happened, e.g. which published property of an owner has
// just changed. The owner notifies after the change, so an observer reads the new state from the owner.
// Single-threaded (the owner's thread): observers are called synchronously, in subscription order; an
// observer may subscribe, cancel (itself or others) or cause another notification from inside its call.
template <class... Args>
class Notifier {
  public:
    using Observer = std::function<void(Args...)>;

    Notifier() = default;
    // An owner that goes while it notifies (an observer ended it) calls no further observer.
    ~Notifier() { observers_->clear(); }
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    [[nodiscard]] Subscription subscribe(Observer observer) const {
        const std::uint64_t id = nextId_++;
        (*observers_)[id] = std::make_shared<Observer>(std::move(observer));
        std::weak_ptr<Observers> weak = observers_;
        return Subscription([weak, id] {
            if (auto list = weak.lock()) list->erase(id);
        });
    }

    void notify(const Args&... args) const {
        // The list may change while we walk it, and an observer may even end the owner: walk a copy, keep
        // the list alive, skip observers cancelled on the way.
        const auto list = observers_;
        const std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> current(list->begin(),
                                                                                       list->end());
        for (const auto& [id, observer] : current)
            if (list->count(id)) (*observer)(args...);
    }

    std::size_t size() const { return observers_->size(); }

  private:
    using Observers = std::map<std::uint64_t, std::shared_ptr<Observer>>;
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
    mutable std::uint64_t nextId_ = 0;
};

}  // namespace lumi::platform
