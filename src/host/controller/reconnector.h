#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/identity/trust_store.h"
#include "platform/fs/defaults.h"
#include "platform/queue/queue.h"

namespace lumi::core {
class Probe;
}

namespace lumi::host {

// When the host connects by itself: the remembered receivers (those the user connected last, stored in the
// defaults) are connected again when they show up, and a lost session is retried with a growing delay
// until the give-up attempt. It keeps the memory these rules need; the controller asks it and starts
// the sessions.
//
// - A remembered receiver is connected by itself when it is listed, trusted (a typed address always
//   counts as trusted), neither live nor wanted, and not suppressed. A receiver that ended a session
//   itself or refused is suppressed until it announces itself again, wakes the host or the user connects.
// - A typed address is tried once per arming, quietly (its failure is not shown); a new network path or
//   a wake arms the typed addresses again.
// - Retry n waits min(10, 0.5 × 2^min(n, 4)) s, or 0.2 s for the first retry of a wired receiver that
//   never streamed (then without the wire); a wired receiver alternates with and without the wire;
//   attempt giveUpAttempt is not made.
//
// Thread: the main queue it is given; its retry timers run there, on that queue's clock.
class Reconnector {
  public:
    static constexpr int giveUpAttempt = 31;

    Reconnector(std::shared_ptr<platform::Queue> queue, platform::Defaults& defaults, core::Probe& probe,
                std::shared_ptr<core::TrustStore> trust);

    // The remembered receivers, oldest first: empty unless armed; the last receiver is added when missing.
    static std::vector<std::string> load(const platform::Defaults& defaults);
    const std::vector<std::string>& remembered() const { return remembered_; }
    // Moves the receiver to the end of the list and stores it.
    void remember(const std::string& id);
    void forget(const std::string& id);
    bool isTrusted(const std::string& id) const;

    // Whether a listed, remembered receiver should be connected now; a typed address that it lets through
    // counts as tried and quiet from here on.
    [[nodiscard]] bool claimAutoConnect(const std::string& id, bool liveOrWanted);
    // Arms the typed addresses again; false (and nothing recorded) when none had been tried.
    [[nodiscard]] bool rearm(const std::string& origin);
    void forgetTried(const std::string& id) { triedAddresses_.erase(id); }

    void suppress(const std::string& id) { suppressed_.insert(id); }
    void allow(const std::string& id) { suppressed_.erase(id); }
    void allowAll() { suppressed_.clear(); }
    // Drops the suppressions of receivers that left the list.
    void keepSuppressed(const std::function<bool(const std::string&)>& listed);

    bool isQuiet(const std::string& id) const { return quiet_.count(id) != 0; }
    // True when the receiver's attempt was quiet (it is not any more).
    [[nodiscard]] bool endQuiet(const std::string& id) { return quiet_.erase(id) != 0; }

    // The user asks for the receiver: it is no longer quiet nor suppressed, and gets all attempts back.
    void userAsked(const std::string& id);
    // The user let the receiver go: no attempts, not quiet, not remembered.
    void drop(const std::string& id);

    // Attempts since the last streaming, for tests and diagnostics.
    std::optional<int> retryCount(const std::string& id) const;
    void streamed(const std::string& id) { retries_[id] = 0; }
    void clearRetries(const std::string& id) { retries_.erase(id); }

    static double retryDelay(int attempt, bool fast);
    // Whether a retry of a wired receiver requires the wire.
    static bool retryOverWire(int attempt, bool fast, bool wiredReceiver);
    // Counts the next attempt and runs `fire` with it after its delay. `firstMayBeFast`: a wired
    // receiver that never streamed.
    void scheduleRetry(const std::string& id, const std::string& name, bool firstMayBeFast,
                       std::function<void(int attempt, bool fast)> fire);

  private:
    void save();

    std::shared_ptr<platform::Queue> queue_;
    platform::Defaults& defaults_;
    core::Probe& probe_;
    std::shared_ptr<core::TrustStore> trust_;
    std::vector<std::string> remembered_;
    std::set<std::string> suppressed_;
    std::map<std::string, int> retries_;
    std::set<std::string> quiet_;
    std::set<std::string> triedAddresses_;
};

}  // namespace lumi::host
