#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>

struct AvahiClient;
struct AvahiThreadedPoll;
struct AvahiTimeout;

namespace lumi::platform {

// One Avahi client on its own event thread (Avahi's threaded poll), kept alive across daemon restarts.
//
// The client is created in "no fail" mode, so it waits for a daemon that is not there yet and connects
// once it appears. When the daemon goes away the client is dropped and a new one waits again. Without a
// system bus at all, a new client is tried every two seconds. "waiting" is logged once per wait.
//
// Threads: the three hooks run on the Avahi thread with the loop lock held; code there must not take
// the lock. Any other thread touches Avahi objects only between lock() and unlock().
// Owners free their own Avahi objects (browsers, groups) after stopThread() and before destruction.
class AvahiClientOwner {
  public:
    struct Hooks {
        std::function<void(AvahiClient*)> running;  // the daemon is ready: browse or publish now
        std::function<void()> lost;                 // the daemon went away: drop every object of the client
    };

    AvahiClientOwner(std::string role, Hooks hooks);
    ~AvahiClientOwner();
    AvahiClientOwner(const AvahiClientOwner&) = delete;
    AvahiClientOwner& operator=(const AvahiClientOwner&) = delete;

    // Creates the client and starts the event thread (first call only); false when Avahi could not even
    // set up its event loop.
    bool startThread();
    // Stops the event thread; afterwards everything runs on the caller's thread without locking.
    void stopThread();

    void lock();
    void unlock();

    // Lock held: the client when it talks to a running daemon, else null.
    AvahiClient* runningClient() const;
    // Lock held: runs `task` on the Avahi thread after `delay`, lock held. Pending tasks die with the
    // owner.
    void runAfter(std::chrono::milliseconds delay, std::function<void()> task);

  private:
    struct Pending;
    static void onClientState(AvahiClient* client, int state, void* self);
    static void onTimeout(AvahiTimeout* timeout, void* pending);
    void createClient();
    void dropClient();

    std::string role_;
    Hooks hooks_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    bool running_ = false;
    bool threadRunning_ = false;
    bool loggedWaiting_ = false;
    std::list<std::unique_ptr<Pending>> pending_;
};

}  // namespace lumi::platform
