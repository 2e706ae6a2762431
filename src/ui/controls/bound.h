#pragma once

#include <functional>
#include <utility>

#include "platform/queue/published.h"

namespace lumi::ui {

// A value owned elsewhere (a controller, the app settings) as a window sees it: read it, and hear that it
// may have changed. `watch` calls the observer after every change of the owner (perhaps of another of its
// properties too) until the subscription ends; it does not call it at once. Main thread.
template <class T>
struct Watched {
    std::function<T()> get;
    std::function<platform::Subscription(std::function<void()>)> watch;
};

// The same, and the owner's setter, which saves and applies the value.
template <class T>
struct Bound : Watched<T> {
    std::function<void(T)> set;
};

// A published value seen through Watched; the value must outlive the calls.
template <class T>
Watched<T> watched(const platform::Published<T>& value) {
    Watched<T> out;
    out.get = [&value] { return value.get(); };
    out.watch = [&value](std::function<void()> observer) {
        // Published calls at once with the current value; Watched does not.
        auto first = std::make_shared<bool>(true);
        return value.subscribe([first, observer = std::move(observer)](const T&) {
            if (std::exchange(*first, false)) return;
            observer();
        });
    };
    return out;
}

template <class T>
Bound<T> bound(const platform::Published<T>& value, std::function<void(T)> set) {
    Bound<T> out;
    static_cast<Watched<T>&>(out) = watched(value);
    out.set = std::move(set);
    return out;
}

// One field of a published state value (a model's whole state, published again at each change).
template <class S, class T>
Watched<T> watchedField(const platform::Published<S>& state, T S::*field) {
    Watched<T> out;
    out.get = [&state, field] { return state.get().*field; };
    out.watch = watched(state).watch;
    return out;
}

template <class S, class T>
Bound<T> boundField(const platform::Published<S>& state, T S::*field, std::function<void(T)> set) {
    Bound<T> out;
    static_cast<Watched<T>&>(out) = watchedField(state, field);
    out.set = std::move(set);
    return out;
}

}  // namespace lumi::ui
