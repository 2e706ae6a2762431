/*
 * Runs an Avahi client on a threaded poll loop and replaces it when it fails. startThread() builds
 * the loop, creates the client and then starts the thread; from there onClientState() drives
 * everything by calling the hooks and scheduling replacements through runAfter(). running_ decides
 * whether runningClient() hands the client out. The same loop lock guards the client, the flags
 * and the pending timers.
 */
#include "platform/discovery/avahi_client_owner.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "platform/log/log.h"

namespace lumi::platform {

namespace {
constexpr auto kBusRetryDelay = std::chrono::milliseconds(2000);
}

struct AvahiClientOwner::Pending {
    AvahiClientOwner* owner = nullptr;
    AvahiTimeout* timeout = nullptr;
    std::function<void()> task;
};

AvahiClientOwner::AvahiClientOwner(std::string role, Hooks hooks)
    : role_(std::move(role)), hooks_(std::move(hooks)) {}

// Teardown order matters: with the thread stopped no callback can interfere, the timers are freed
// through the loop's own API, and the client goes before the loop it was created on.
AvahiClientOwner::~AvahiClientOwner() {
    stopThread();
    if (poll_) {
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        for (auto& p : pending_) api->timeout_free(p->timeout);
        pending_.clear();
    }
    if (client_) avahi_client_free(client_);
    if (poll_) avahi_threaded_poll_free(poll_);
}

bool AvahiClientOwner::startThread() {
    if (poll_) return true;
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
        Log::net().error("{}: cannot set up the Avahi event loop", role_);
        return false;
    }
    // Done before the thread starts, so no lock is needed; the first state report, and possibly
    // the running hook, runs on the caller's thread.
    createClient();
    if (avahi_threaded_poll_start(poll_) < 0) {
        Log::net().error("{}: cannot start the Avahi event thread", role_);
        return false;
    }
    threadRunning_ = true;
    return true;
}

void AvahiClientOwner::stopThread() {
    if (poll_ && threadRunning_) avahi_threaded_poll_stop(poll_);
    threadRunning_ = false;
}

// Does nothing while the thread is not running, which lets callers use the same code before the
// start and after the stop.
void AvahiClientOwner::lock() {
    if (threadRunning_) avahi_threaded_poll_lock(poll_);
}

void AvahiClientOwner::unlock() {
    if (threadRunning_) avahi_threaded_poll_unlock(poll_);
}

AvahiClient* AvahiClientOwner::runningClient() const {
    return running_ ? client_ : nullptr;
}

void AvahiClientOwner::runAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    if (!poll_) return;
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    auto pending = std::make_unique<Pending>();
    pending->owner = this;
    pending->task = std::move(task);
    struct timeval tv;
    avahi_elapse_time(&tv, static_cast<unsigned>(delay.count()), 0);
    // Avahi gets a raw pointer to the entry, and pending_ keeps it alive until the timer fires. If
    // no timer can be made, the entry and its task are dropped here.
    pending->timeout = api->timeout_new(api, &tv, &AvahiClientOwner::onTimeout, pending.get());
    if (pending->timeout) pending_.push_back(std::move(pending));
}

void AvahiClientOwner::onTimeout(AvahiTimeout* timeout, void* raw) {
    auto* pending = static_cast<Pending*>(raw);
    AvahiClientOwner* owner = pending->owner;
    // The task and owner are taken out first because remove_if destroys the entry. The task runs
    // last, so it may call runAfter() and change pending_ itself.
    auto task = std::move(pending->task);
    owner->pending_.remove_if([pending](const auto& p) { return p.get() == pending; });
    avahi_threaded_poll_get(owner->poll_)->timeout_free(timeout);
    if (task) task();
}

void AvahiClientOwner::createClient() {
    int error = 0;
    // Reset before avahi_client_new, because its first callback may already report a running
    // daemon.
    running_ = false;
    AvahiClient* client = avahi_client_new(
        avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient* c, AvahiClientState s, void* self) { onClientState(c, static_cast<int>(s), self); },
        this, &error);
    if (!client) {
        // No system bus to reach a daemon through: try again later.
        if (!loggedWaiting_)
            Log::net().info("{}: waiting for the mDNS daemon (no system bus: {})", role_,
                            avahi_strerror(error));
        loggedWaiting_ = true;
        runAfter(kBusRetryDelay, [this] { createClient(); });
        return;
    }
    client_ = client;
}

void AvahiClientOwner::dropClient() {
    // Freeing the client also frees the groups, browsers and resolvers made on it, so their
    // holders must have forgotten them in the lost hook.
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
}

void AvahiClientOwner::onClientState(AvahiClient* client, int state, void* raw) {
    auto* self = static_cast<AvahiClientOwner*>(raw);
    // The first report comes from inside avahi_client_new, before it returned the pointer.
    self->client_ = client;
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            // A repeated running report must not call the hook twice for the same client.
            if (self->running_) return;
            self->running_ = true;
            if (self->loggedWaiting_) Log::net().info("{}: mDNS daemon available", self->role_);
            self->loggedWaiting_ = false;
            if (self->hooks_.running) self->hooks_.running(client);
            return;
        case AVAHI_CLIENT_CONNECTING:
            if (!self->loggedWaiting_)
                Log::net().info("{}: waiting for the mDNS daemon (avahi-daemon is not running)", self->role_);
            self->loggedWaiting_ = true;
            return;
        case AVAHI_CLIENT_FAILURE: {
            Log::net().warn("{}: lost the mDNS daemon: {}", self->role_,
                            avahi_strerror(avahi_client_errno(client)));
            const bool wasRunning = self->running_;
            // Cleared before the hook, so runningClient() already returns null there.
            self->running_ = false;
            if (wasRunning && self->hooks_.lost) self->hooks_.lost();
            // A client cannot be freed from its own callback: replace it from the loop.
            self->runAfter(std::chrono::milliseconds(0), [self] {
                self->dropClient();
                self->createClient();
            });
            return;
        }
        default:
            // Registering or a host name collision: the daemon is busy; nothing to do until it runs.
            return;
    }
}

}  // namespace lumi::platform
