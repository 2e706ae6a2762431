#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lumi::platform {

class Queue;

// Follows whether the user is away and when the machine sleeps: the screen lock (logind's LockedHint on
// our session, or the desktop's screensaver becoming active), whether our session is the active one on
// its seat (logind's Active), and suspends (logind's PrepareForSleep: true before, false after). One
// watcher serves both roles.
// Thread: start and stop from one thread; the handlers run on the queue given to start.
class SessionWatcher {
  public:
    struct State {
        bool locked = false;
        bool active = true;
        bool operator==(const State&) const = default;
    };
    struct Handlers {
        std::function<void(bool locked)> onLocked;
        std::function<void(bool active)> onActive;
        std::function<void()> onWake;
        // true: the machine is about to sleep; false: it woke up (onWake follows).
        std::function<void(bool sleeping)> onSleep;
    };
    virtual ~SessionWatcher() = default;
    // Reads the state now and starts following it; a missing bus or service gives the defaults.
    virtual State start(std::shared_ptr<Queue> queue, Handlers handlers) = 0;
    // No handler runs once this has returned.
    virtual void stop() = 0;
};

struct SessionWatcherOptions {
    // Bus addresses; empty means the standard system and session buses.
    std::string systemBus;
    std::string sessionBus;
};

// The real watcher over D-Bus. Without a bus or without logind, it logs once that this source is
// unavailable and follows the others.
std::unique_ptr<SessionWatcher> makeDbusSessionWatcher(SessionWatcherOptions options = {});

}  // namespace lumi::platform
