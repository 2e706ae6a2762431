/*
 * Acts on the messages a receiver sends, on the session queue. handleMessage() sorts them by type,
 * and paired_ is the gate between them: pairing messages can open it, while receiver facts and
 * input are dropped as long as it is closed. Accepted facts are stored under the shared lock and
 * passed to the main queue, keyframe requests go to the encode queue, and a bye or a refusal ends
 * the session.
 */
#include "host/session/host_session.h"

#include "core/probe/probe.h"
#include "core/probe/probe_coding.h"
#include "core/wire/message_coding.h"
#include "host/session/host_session_texts.h"
#include "host/session/probe_number.h"
#include "platform/log/log.h"
#include "platform/queue/on_queue.h"

namespace lumi::host {

using core::MessageType;
using platform::Log;

// The receiver's side of pairing: a code to show, then its user's answer (or at once for a receiver that
// knows this computer).
void HostSession::pairingMessage(MessageType type, const Bytes& payload) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    auto link = currentLink();
    if (!link) return;
    using State = core::PairingExchange::State;
    // hostReads() moves pairing_ forward, so the earlier state is kept for comparison. A message
    // that changes nothing stops below and does not publish the same session state twice.
    const State before = pairing_.state();
    const State state = pairing_.hostReads(*link, *trust_, type, payload, pairingCode_);
    if (state == before) return;
    switch (state) {
        case State::codeShown:
            setState({HostSessionState::AwaitingApproval{pairingCode_}});
            return;
        case State::trusted:
        case State::accepted:
            // A receiver that already knows this computer and one whose user just agreed are
            // treated alike. The name is stored before the state change, because peerName() is
            // read on the main queue once that change arrives.
            if (auto hello = currentPeer()) {
                std::lock_guard lock(sharedLock_);
                peerName_ = hello->name;
            }
            // From here on handleReceiverInfo() and handleInput() let this receiver's messages
            // through.
            paired_ = true;
            setState({HostSessionState::Starting{}});
            return;
        case State::refused:
            wasRefused_ = true;
            end(kRefusedText, true, false);
            return;
        case State::authenticated:
            return;
    }
}

void HostSession::handleMessage(MessageType type, const Bytes& payload) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    // Messages can still arrive while the link closes; they must not revive an ended session.
    if (ended_) return;
    switch (type) {
        case MessageType::pairingRequired:
        case MessageType::pairingResult:
            pairingMessage(type, payload);
            return;
        case MessageType::receiverInfo:
            handleReceiverInfo(payload);
            return;
        case MessageType::requestKeyframe:
            // The pipeline is held weakly, so a request still waiting in the queue does not keep
            // it alive.
            encodeQueue_->async([pipeline = std::weak_ptr(pipeline_)] {
                if (auto p = pipeline.lock()) p->keyframeRequested();
            });
            return;
        case MessageType::pong:
            linkFigures_.pongReceived(payload, now());
            return;
        case MessageType::receiverStats:
            linkFigures_.receiverStatsReceived(payload);
            return;
        case MessageType::bye: {
            // A bye that cannot be decoded still ends the session, with a general text as its
            // reason. As this is no error, end() releases the display with delay 0 instead of
            // errorReleaseDelay.
            auto bye = core::MessageCoding::decode<core::ByeMessage>(payload);
            endedByReceiver_ = true;
            end(bye ? bye->reason : kReceiverEndedText, false, false);
            return;
        }
        case MessageType::input:
            handleInput(payload);
            return;
        case MessageType::probe: {
            auto batch = core::ProbeCoding::decode(payload);
            if (batch) probe_.ingest(*batch, receiverLabel());
            return;
        }
        // An unexpected type is ignored and the session goes on.
        default:
            return;  // what only the host sends
    }
}

void HostSession::handleReceiverInfo(const Bytes& payload) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (!paired_) {
        // A receiver that skipped pairing never gets the screen.
        Log::session().warn("receiverInfo from {} before pairing ignored", receiverLabel());
        return;
    }
    auto info = core::MessageCoding::decode<core::ReceiverInfo>(payload);
    if (!info) return;
    {
        // Comparing and storing happen under one lock. A receiver repeating the same facts stops
        // here, so the main queue hears of real changes only.
        std::lock_guard lock(sharedLock_);
        if (receiverInfo_ && *receiverInfo_ == *info) return;
        receiverInfo_ = *info;
    }
    probe_.event("receiver", "info",
                 core::Probe::Values{{"w", static_cast<double>(info->pixelWidth)},
                                     {"h", static_cast<double>(info->pixelHeight)},
                                     {"scale", info->scale},
                                     {"hz", info->refreshRate},
                                     {"hwH264", number(info->hardwareDecodeH264)},
                                     {"hwHEVC", number(info->hardwareDecodeHEVC)},
                                     {"input", number(info->supportsInput)},
                                     {"localCursor", number(info->supportsLocalCursor)}},
                 core::Probe::Texts{{"receiver", receiverLabel()}});
    // The main queue gets its own copy and needs no lock to read it.
    onMain([info = *info](HostSession& s) { s.receiverInfoChanged(info); });
}

void HostSession::handleInput(const Bytes& payload) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    // Counted before any check, so the figure includes events that are then dropped.
    probe_.count("in.recv");
    if (!paired_) {
        // Logged once per session, since input can arrive in quick succession.
        if (!loggedUnpaired_) Log::session().warn("input from {} before pairing ignored", receiverLabel());
        loggedUnpaired_ = true;
        return;
    }
    // Asked again for each event, so a withdrawn permission takes effect at the next one. What was
    // pressed while input was allowed is let go here, because its own release event would be
    // dropped too and leave it held down.
    if (!allowsInput()) {
        probe_.count("in.denied");
        if (injector_) injector_->releaseAll();
        return;
    }
    auto event = core::MessageCoding::decode<core::InputEvent>(payload);
    if (!event) return;
    // The hook sees the event even when no injector is installed.
    if (onInputEvent) onInputEvent(*event);
    if (injector_) injector_->inject(*event);
}

}  // namespace lumi::host
