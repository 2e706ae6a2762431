/*
 * Decides when a running stream has to start again, and keeps trying to give a leased display the
 * mode it was asked for. A new profile, a changed pointer crossing setting, a resized display or a
 * successful repair leads to startStream(), always on the main queue. scheduleModeRepair() and
 * repairMode() call each other until the display accepts the mode, the attempts run out or a check
 * finds the repair outdated. The generation number ties each repair to the stream start it was
 * made for.
 */
#include "host/session/host_session.h"

#include "core/probe/probe.h"
#include "host/session/probe_number.h"
#include "platform/log/log.h"
#include "platform/queue/on_queue.h"

namespace lumi::host {

using platform::Log;

namespace {

// Counted from attempt 1, attempts 1 to 5 wait 2 seconds each and attempts 6 to 20 wait 4, so a
// display has 10 + 60 = 70 seconds of waiting, plus the time spent in reconfigure(), before the
// repair gives up.
constexpr std::int64_t kRepairFastAttempts = 5;
constexpr std::int64_t kRepairAttempts = 20;
constexpr double kRepairTimeout = 0.5;

}  // namespace

void HostSession::setProfile(core::QualityProfile profile) {
    onMain([profile](HostSession& s) {
        if (profile == s.profile_) return;
        // Stored even when nothing is streaming, although replan() then does nothing.
        s.profile_ = profile;
        s.replan("profil");
    });
}

void HostSession::replan(const std::string& origin) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (!state_.isStreaming()) return;
    if (plan_) {
        auto planned = makePlan(profile_);
        // Two profiles can lead to the same plan, and then the picture is not interrupted. Only
        // the plan is compared, so a different planLink alone causes no restart. Without a new
        // plan to compare, the stream is started again.
        if (planned && planned->plan == *plan_) {
            probe_.event(
                "stream", "profile-unchanged", std::nullopt,
                core::Probe::Texts{{"profile", std::string(core::rawValue(profile_))},
                                   {"effective", std::string(core::rawValue(plan_->effectiveProfile))},
                                   {"origin", origin}});
            return;
        }
    }
    startStream();
}

void HostSession::restartStream() {
    onMain([](HostSession& s) {
        // Checked when the task runs, not when restartStream() is called: the stream may have
        // ended in between.
        if (s.state_.isStreaming()) s.startStream();
    });
}

void HostSession::scheduleRestart() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    restartStream();
}

void HostSession::pointerCrossingSettingChanged() {
    onMain([](HostSession& s) {
        if (!s.state_.isStreaming() || !s.receiverInfoSnapshot_ ||
            !s.receiverInfoSnapshot_->supportsPointerCrossing)
            return;
        // Compared with what the running stream announced, not with the previous setting. A
        // setting switched on and back off before these tasks run therefore restarts nothing.
        if (s.pointerCrossingAllowed() != s.announcedPointerCrossing_) s.startStream();
    });
}

// Another client changed the streamed display's mode: its pictures no longer have the stream's shape.
// The mode is put back when the display takes it at once; otherwise the stream restarts at the size the
// display has now (its shape kept) and the mode repair follows its schedule.
void HostSession::streamedDisplayResized(std::int64_t generation) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // A newer stream start took over: it reads the display afresh.
    if (ended_ || generation != modeRepairGeneration_ || !streamedDisplay_) return;
    // This copy keeps the display alive for the lines below, as end() may clear streamedDisplay_
    // while reconfigure() runs the loop.
    const auto display = streamedDisplay_;
    // A display that does not extend the desktop is never reconfigured here; it counts as not
    // repaired, and the stream follows its current size.
    const bool repaired = display->extendsDesktop() && display->reconfigure(streamedRequest_, kRepairTimeout);
    Log::display().info("streamed display {} changed size: mode {}, stream restarts at {}x{} px",
                        display->displayID(), repaired ? "put back" : "kept", display->pixelWidth(),
                        display->pixelHeight());
    probe_.event("display", "resized",
                 core::Probe::Values{{"w", static_cast<double>(display->pixelWidth())},
                                     {"h", static_cast<double>(display->pixelHeight())},
                                     {"repaired", number(repaired)}});
    // The reconfigure ran the loop: the session may have ended or restarted meanwhile.
    if (ended_ || generation != modeRepairGeneration_) return;
    // Restarts in both cases, whether the mode was put back or kept.
    startStream();
}

void HostSession::scheduleModeRepair(std::shared_ptr<SessionDisplay> display, SessionDisplayRequest request,
                                     int attempt, std::int64_t generation) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // The attempt number is that of the try about to be made, so the 20th still runs. Giving up
    // leaves the stream as it is.
    if (attempt > kRepairAttempts) {
        probe_.event("display", "repairGaveUp",
                     core::Probe::Values{{"px", static_cast<double>(request.pixelWidth)},
                                         {"py", static_cast<double>(request.pixelHeight)},
                                         {"pt", static_cast<double>(request.pointWidth)}});
        return;
    }
    const auto delay = attempt <= kRepairFastAttempts ? std::chrono::seconds(2) : std::chrono::seconds(4);
    // The waiting task owns the display but holds the session weakly, so a dropped session is not
    // kept alive by its repair.
    mainQueue_->asyncAfter(delay, [weak = weak_from_this(), display = std::move(display),
                                   request = std::move(request), attempt, generation] {
        if (auto self = weak.lock()) self->repairMode(display, request, attempt, generation);
    });
}

void HostSession::repairMode(const std::shared_ptr<SessionDisplay>& display,
                             const SessionDisplayRequest& request, int attempt, std::int64_t generation) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Any of these ends the chain quietly: the session is over, a newer stream start has its own
    // generation, or another display is streamed. An empty streamedDisplayID_ also compares as
    // different.
    if (ended_ || modeRepairGeneration_ != generation || streamedDisplayID_ != display->displayID()) return;
    if (display->reconfigure(request, kRepairTimeout)) {
        probe_.event("display", "repaired", core::Probe::Values{{"attempt", static_cast<double>(attempt)}});
        Log::display().info("display {} reached {}x{} px @ {} pt after {} repair(s)", display->displayID(),
                            request.pixelWidth, request.pixelHeight, request.pointWidth, attempt);
        // The restart goes through restartStream(), which looks at the streaming state once more
        // before acting.
        scheduleRestart();
        return;
    }
    // The generation is passed on unchanged, so if a newer start took over during reconfigure(),
    // the next repairMode() stops at its first check.
    scheduleModeRepair(display, request, attempt + 1, generation);
}

}  // namespace lumi::host
