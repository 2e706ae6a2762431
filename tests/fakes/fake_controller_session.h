/*
 * Lets a test play the part of the sessions that a host controller creates and commands. The
 * factory makes one fake per request, keeps a shared pointer to it and returns the same object, so
 * the test can look it up by receiver id and drive it while the controller uses it. Commands from
 * the controller only add to counters and lists. Events go the other way when the test calls a
 * reporting method, which runs the installed hook at once on the calling thread, so hooks have to
 * be set before an event can be heard.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/controller/controller_session.h"

namespace lumi::test {

// A host session that a test drives: it records what the controller asks and reports the states,
// statistics and plans the test gives it, as the real one would on the main queue.
class FakeControllerSession final : public host::ControllerSession {
  public:
    explicit FakeControllerSession(host::SessionRequest request) : request(std::move(request)) {}

    // Also backs receiver() and requiresTrustedPeer(); receiver() returns a reference into it,
    // which is valid only while this session lives.
    host::SessionRequest request;
    Hooks hooks;
    bool started = false;
    int stops = 0;
    int stopNows = 0;
    std::vector<std::function<void()>> pendingByes;  // stopNow's: the test says when each bye has left
    std::vector<bool> awayChanges;
    std::vector<core::QualityProfile> profiles;
    int crossingChecks = 0;
    int restarts = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> limits;

    host::HostSessionState currentState;
    std::optional<std::string> peer;
    std::optional<std::uint32_t> displayID;
    std::optional<core::ReceiverInfo> info;
    // Of the flags from here down, only streamed is changed by this class. The test sets the
    // others, so stop() does not make stoppedByUser() true.
    bool announcedCrossing = false;
    bool streamed = false;
    bool refused = false;
    bool userStopped = false;
    bool byReceiver = false;
    bool forGood = false;

    // Reports a state as the session would.
    void report(host::HostSessionState::Value value) {
        // The state is stored before the hook runs, so a hook that calls state() or didStream()
        // sees the new values.
        currentState.value = std::move(value);
        // Set once and never cleared, so didStream() stays true after the session has ended.
        if (currentState.isStreaming()) streamed = true;
        if (hooks.onStateChange) hooks.onStateChange(currentState);
    }
    // Two separate reports, so the state hook runs twice, as Starting and then Streaming.
    void stream() {
        report(host::HostSessionState::Starting{});
        report(host::HostSessionState::Streaming{});
    }
    void end(std::optional<std::string> reason = std::nullopt, bool isError = false) {
        report(host::HostSessionState::Ended{std::move(reason), isError});
    }
    void stats(host::HostStats figures) {
        if (hooks.onStats) hooks.onStats(figures);
    }
    void plan(const core::StreamPlan& plan, core::LinkType link) {
        if (hooks.onPlan) hooks.onPlan(plan, link);
    }

    void setHooks(Hooks h) override { hooks = std::move(h); }
    void start() override { started = true; }
    // Counts the request but leaves the state alone; the test calls end() when the session should
    // finish.
    void stop() override { ++stops; }
    void stopNow(std::function<void()> byeSent) override {
        ++stopNows;
        // An empty callback is counted but not queued, so pendingByes can be shorter than
        // stopNows. The queued ones run only when the test calls them.
        if (byeSent) pendingByes.push_back(std::move(byeSent));
    }
    void setHostIsAway(bool away) override { awayChanges.push_back(away); }
    void setProfile(core::QualityProfile profile) override { profiles.push_back(profile); }
    void pointerCrossingSettingChanged() override { ++crossingChecks; }
    void restartStream() override { ++restarts; }
    void updateLimits(std::int64_t minimum, std::int64_t maximum) override {
        limits.emplace_back(minimum, maximum);
    }

    const host::DiscoveredReceiver& receiver() const override { return request.receiver; }
    const host::HostSessionState& state() const override { return currentState; }
    std::optional<std::string> peerName() const override { return peer; }
    std::optional<std::uint32_t> streamedDisplayID() const override { return displayID; }
    std::optional<core::ReceiverInfo> receiverInfoSnapshot() const override { return info; }
    bool announcedPointerCrossing() const override { return announcedCrossing; }
    bool requiresTrustedPeer() const override { return request.requiresTrustedPeer; }
    bool didStream() const override { return streamed; }
    bool wasRefused() const override { return refused; }
    bool stoppedByUser() const override { return userStopped; }
    bool endedByReceiver() const override { return byReceiver; }
    bool endedForGood() const override { return forGood; }
};

class FakeSessionFactory final : public host::SessionFactory {
  public:
    // Shared ownership keeps each session alive after the controller lets go of it, so its records
    // can still be read.
    std::vector<std::shared_ptr<FakeControllerSession>> made;
    int releaseAlls = 0;

    std::shared_ptr<host::ControllerSession> make(host::SessionRequest request) override {
        made.push_back(std::make_shared<FakeControllerSession>(std::move(request)));
        return made.back();
    }
    // Only counted; the sessions in made are left as they are.
    void releaseAllDisplays() override { ++releaseAlls; }

    // The sessions made for one receiver, oldest first.
    std::vector<std::shared_ptr<FakeControllerSession>> of(const std::string& id) const {
        std::vector<std::shared_ptr<FakeControllerSession>> out;
        for (const auto& s : made)
            if (s->request.receiver.id == id) out.push_back(s);
        return out;
    }
    // Picks the newest session for a receiver: after two requests for the same id it returns the
    // second. Null when none was made.
    std::shared_ptr<FakeControllerSession> last(const std::string& id) const {
        auto all = of(id);
        return all.empty() ? nullptr : all.back();
    }
};

}  // namespace lumi::test
