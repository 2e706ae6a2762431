#include "host/session/host_session.h"

#include "core/probe/probe.h"
#include "host/session/host_session_texts.h"
#include "platform/queue/on_queue.h"

namespace lumi::host {

namespace {

// How long the link may take to hand its bye over after the end (its drain lasts a second).
constexpr auto kByeGrace = std::chrono::milliseconds(1200);

const char* flag(bool value) {
    return value ? "1" : "0";
}

}  // namespace

void HostSession::stop() {
    onSession([](HostSession& s) { s.end(std::nullopt, false, true); });
}

void HostSession::stopNow(std::function<void()> byeSent) {
    auto self = shared_from_this();
    queue_->sync([self, &byeSent] { self->end(std::nullopt, false, true, std::move(byeSent)); });
}

void HostSession::end(std::optional<std::string> reason, bool isError, bool sendBye,
                      std::function<void()> byeSent) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (ended_.exchange(true)) {
        if (byeSent) byeSent();
        return;
    }
    probe_.event("session", "end", std::nullopt,
                 core::Probe::Texts{{"receiver", receiverLabel()},
                                    {"reason", reason.value_or("")},
                                    {"error", flag(isError)},
                                    {"byUser", flag(stoppedByUser_)},
                                    {"refused", flag(wasRefused_)},
                                    {"streamed", flag(didStream_)}});
    if (injector_) injector_->releaseAll();
    cancelTimers();
    encodeQueue_->sync([pipeline = pipeline_] { pipeline->teardown(); });
    bool byeOnItsWay = false;
    if (auto link = currentLink()) {
        if (sendBye) {
            byeOnItsWay = true;
            link->close(reason.value_or(kSessionOverText), std::move(byeSent));
            // The bye drains on this session's queue: an owner that drops the ended session at once must
            // not take the queue, and the bye with it, away before it left. Held from the main queue, not
            // our own: a session holding itself through its own queue would be a cycle at process exit.
            mainQueue_->asyncAfter(kByeGrace, [self = shared_from_this()] {});
        } else {
            link->close();
        }
    }
    if (!byeOnItsWay && byeSent) byeSent();
    onMain([isError](HostSession& s) {
        if (s.cursorTracker_) {
            s.cursorTracker_->stop();
            s.cursorTracker_.reset();
        }
        s.streamedDisplay_.reset();
        s.displays_->release(s.receiver_.id, isError ? errorReleaseDelay : 0);
    });
    setState({HostSessionState::Ended{std::move(reason), isError}});
}

}  // namespace lumi::host
