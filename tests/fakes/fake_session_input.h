/*
 * Stands in for the injector at the end of a session's input path, storing events in arrival order
 * instead of acting on them. Setters and readers share one mutex, so a test may check the results
 * while the session runs on another thread.
 */
#pragma once

#include <mutex>
#include <vector>

#include "host/session/session_input.h"

namespace lumi::test {

// Records what the session asks of the input injector.
class FakeSessionInjector : public host::SessionInjector {
  public:
    void setDisplayID(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        displayID_ = id;
    }
    void setAllowsCrossing(bool allowed) override {
        std::lock_guard lock(mutex_);
        crossing_ = allowed;
    }
    void inject(const core::InputEvent& event) override {
        std::lock_guard lock(mutex_);
        injected_.push_back(event);
    }
    void releaseAll() override {
        std::lock_guard lock(mutex_);
        // Counts the call only; events recorded earlier stay in the list.
        ++releases_;
    }

    // Returns a copy, so the caller can walk it without the lock while more events arrive.
    std::vector<core::InputEvent> injected() const {
        std::lock_guard lock(mutex_);
        return injected_;
    }
    int releases() const {
        std::lock_guard lock(mutex_);
        return releases_;
    }
    std::uint32_t displayID() const {
        std::lock_guard lock(mutex_);
        return displayID_;
    }

  private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::uint32_t displayID_ = 0;
    bool crossing_ = false;
    std::vector<core::InputEvent> injected_;
    int releases_ = 0;
};

}  // namespace lumi::test
