/*
 * Keeps the rules for connecting without the user: which receivers are remembered, which may be
 * tried now, and when a lost one is tried again. The remembered list is loaded on construction and
 * written back after a change; suppressions, quiet marks, tried addresses and retry counts live in
 * memory only. No method starts a session: claimAutoConnect() answers the caller, and
 * scheduleRetry() runs the caller's function after a delay.
 */
#include "host/controller/reconnector.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/probe/probe.h"
#include "host/controller/receiver_list.h"
#include "platform/log/log.h"

namespace lumi::host {

namespace {

using Values = core::Probe::Values;
using Texts = core::Probe::Texts;

}  // namespace

Reconnector::Reconnector(std::shared_ptr<platform::Queue> queue, platform::Defaults& defaults,
                         core::Probe& probe, std::shared_ptr<core::TrustStore> trust)
    : queue_(std::move(queue)),
      defaults_(defaults),
      probe_(probe),
      trust_(std::move(trust)),
      remembered_(load(defaults)) {}

std::vector<std::string> Reconnector::load(const platform::Defaults& defaults) {
    // Unarmed, the stored list and last receiver are ignored, whatever they hold.
    if (!defaults.getBool("autoConnectArmed", false)) return {};
    auto list = defaults.getStringArray("autoConnectReceivers", {});
    const auto last = defaults.getJson("lastReceiver");
    if (last && last->is_string()) {
        const auto id = last->get<std::string>();
        // Added at the end, the place of the newest: a, b with last c gives a, b, c, while last a
        // changes nothing.
        if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    } else if (last) {
        defaults.reportIgnored("lastReceiver", "a string");
    }
    return list;
}

void Reconnector::remember(const std::string& id) {
    // Erasing first keeps ids unique and the newest at the back, which save() stores as the last
    // receiver.
    std::erase(remembered_, id);
    remembered_.push_back(id);
    save();
}

void Reconnector::forget(const std::string& id) {
    if (std::find(remembered_.begin(), remembered_.end(), id) == remembered_.end()) return;
    std::erase(remembered_, id);
    save();
}

void Reconnector::save() {
    const bool armed = !remembered_.empty();
    // Compared before the new value is written below, so the event marks only a real change.
    if (armed != defaults_.getBool("autoConnectArmed", false))
        probe_.event("session", "autoconnect-armed", Values{{"on", armed ? 1 : 0}});
    defaults_.setStringArray("autoConnectReceivers", remembered_);
    defaults_.setBool("autoConnectArmed", armed);
    // An emptied list leaves the old value stored; load() does not read it while unarmed.
    if (armed) defaults_.setString("lastReceiver", remembered_.back());
}

bool Reconnector::isTrusted(const std::string& id) const {
    if (id.starts_with(ReceiverList::manualPrefix)) return true;
    // Without a trust store only typed addresses are trusted.
    return trust_ && trust_->peer(id).has_value();
}

bool Reconnector::claimAutoConnect(const std::string& id, bool liveOrWanted) {
    // Refusals come before the marks below, so a refused address does not use up its one try.
    // Whether the id is remembered is not checked here; the caller does that.
    if (liveOrWanted || suppressed_.count(id)) return false;
    if (!isTrusted(id)) return false;
    if (id.starts_with(ReceiverList::manualPrefix)) {
        if (triedAddresses_.count(id)) return false;
        triedAddresses_.insert(id);
        quiet_.insert(id);
    }
    return true;
}

bool Reconnector::rearm(const std::string& origin) {
    if (triedAddresses_.empty()) return false;
    probe_.event("session", "autoconnect-rearm", std::nullopt, Texts{{"origin", origin}});
    triedAddresses_.clear();
    return true;
}

void Reconnector::keepSuppressed(const std::function<bool(const std::string&)>& listed) {
    std::erase_if(suppressed_, [&](const std::string& id) { return !listed(id); });
}

void Reconnector::userAsked(const std::string& id) {
    quiet_.erase(id);
    suppressed_.erase(id);
    retries_.erase(id);
}

void Reconnector::drop(const std::string& id) {
    // Suppression and the tried mark stay as they are.
    retries_.erase(id);
    quiet_.erase(id);
    forget(id);
}

std::optional<int> Reconnector::retryCount(const std::string& id) const {
    auto found = retries_.find(id);
    if (found == retries_.end()) return std::nullopt;
    return found->second;
}

double Reconnector::retryDelay(int attempt, bool fast) {
    // Attempts 1, 2 and 3 wait 1, 2 and 4 s; from attempt 4 on it is 8 s.
    return fast ? 0.2 : std::min(10.0, 0.5 * std::pow(2.0, std::min(attempt, 4)));
}

bool Reconnector::retryOverWire(int attempt, bool fast, bool wiredReceiver) {
    // Attempts 2, 4, 6 require the wire, 1, 3, 5 do not.
    return !fast && wiredReceiver && attempt % 2 == 0;
}

void Reconnector::scheduleRetry(const std::string& id, const std::string& name, bool firstMayBeFast,
                                std::function<void(int attempt, bool fast)> fire) {
    // A missing count reads as 0, as after streamed(), so the next attempt is 1 in both cases. The
    // limit giveUpAttempt is not tested here, and dropping the count does not cancel a timer
    // already set.
    const int attempt = retries_[id] + 1;
    retries_[id] = attempt;
    const bool fast = firstMayBeFast && attempt == 1;
    const double delay = retryDelay(attempt, fast);
    probe_.event("session", "retry", Values{{"attempt", attempt}, {"delay", delay}},
                 Texts{{"receiver", name}});
    platform::Log::session().info("reconnecting to {} in {}s (attempt {})", id, delay, attempt);
    // The timer holds only `fire`, which holds its owner weakly: it outlives this object harmlessly.
    queue_->asyncAfter(platform::delayOf(delay),
                       [fire = std::move(fire), attempt, fast] { fire(attempt, fast); });
}

}  // namespace lumi::host
