/*
 * Brings a session from nothing to an authenticated receiver, then routes what its link reports.
 * start() begins on the main queue and picks the USB tunnel or the network; both ways meet in
 * startLink() on the session queue, which publishes the link before starting it. The link's events
 * return to handleLinkEvent(): authentication leads to the trust check, messages go on to
 * handleMessage(), and a closed link ends the session. A stop can slip in between two queued
 * steps, so each step looks at ended_ before it goes on.
 */
#include "host/session/host_session.h"

#include "core/link/close_cause_text.h"
#include "core/link/network_parameters.h"
#include "core/probe/probe.h"
#include "core/wire/lumitravex_protocol.h"
#include "host/session/host_session_texts.h"
#include "platform/log/log.h"
#include "platform/queue/on_queue.h"

namespace lumi::host {

using platform::Log;

// MARK: - Connecting

void HostSession::start() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // A receiver with a USB device id still goes over the network when no usbmux hook was set.
    if (receiver_.usbDeviceID && usbmux) {
        usbmux(*receiver_.usbDeviceID, core::LumitravexProtocol::defaultPort,
               [weak = weak_from_this()](
                   tl::expected<std::shared_ptr<platform::Connection>, std::string> result) {
                   // The tunnel may answer on any thread, so nothing of the session is touched
                   // before the hop to its queue. If the session is gone, the result is dropped.
                   auto self = weak.lock();
                   if (!self) return;
                   self->onSession([result = std::move(result)](HostSession& s) {
                       if (s.ended_) return;
                       if (!result) {
                           Log::net().info("USB tunnel unavailable ({}), using the network", result.error());
                           s.connectOverNetwork();
                           return;
                       }
                       // Must be set before startLink(), which reads it to mark the link as USB.
                       s.usesUSB_ = true;
                       s.startLink(*result, handshakeTimeout);
                   });
               });
        return;
    }
    onSession([](HostSession& s) { s.connectOverNetwork(); });
}

void HostSession::connectOverNetwork() {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (ended_) return;
    // Reached when the tunnel failed or could not be tried: this host has no address to fall back
    // on, so the session ends with an error. No link exists yet, hence no bye.
    if (receiver_.host == usbPlaceholderHost) {
        end(kUnpluggedText, true, false);
        return;
    }
    auto connection = platform::Connection::make(receiver_.host, receiver_.port,
                                                 core::NetworkParameters::make(requiredInterface_));
    // With a required interface the handshake gets 5 instead of 10.
    startLink(std::move(connection), requiredInterface_ ? handshakeTimeoutOnInterface : handshakeTimeout);
}

void HostSession::startLink(std::shared_ptr<platform::Connection> connection, double timeout) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (ended_) return;
    auto link =
        core::PeerLink::make(std::move(connection), core::DeviceRole::host, identity_, localName_, queue_);
    if (usesUSB_) link->setLink(core::LinkType::usb);
    // The session owns the link, so a strong capture here would make a cycle and neither would be
    // freed.
    link->setOnEvent([weak = weak_from_this()](const core::PeerLink::Event& event) {
        if (auto self = weak.lock()) self->handleLinkEvent(event);
    });
    {
        // Published before start(), so that the first event's handler and end() find the link
        // through currentLink().
        std::lock_guard lock(sharedLock_);
        link_ = link;
    }
    link->start(timeout);
}

// MARK: - Link events and trust

std::optional<std::string> HostSession::trustProblem(const core::HelloMessage& hello,
                                                     const std::string& listedID,
                                                     const core::TrustStore& trust,
                                                     bool requiresTrustedPeer) {
    // The order matters: a trusted key passes whatever the ids say. An untrusted key under an id
    // already on record counts as a changed identity and is refused even when requiresTrustedPeer
    // is false. A receiver unknown by key and by both ids is refused only when that flag is set.
    if (trust.isTrusted(hello.identityKey)) return std::nullopt;
    if (trust.peer(listedID) || trust.peer(hello.deviceID))
        return "«\u00a0" + hello.name +
               "\u00a0» ne présente plus la même identité. Si vous l’avez réinstallé, oubliez les appareils "
               "appairés dans Réglages, puis reconnectez-le.";
    if (requiresTrustedPeer)
        return "«\u00a0" + hello.name +
               "\u00a0» n’est pas appairé avec cet ordinateur : connectez-le une première fois vous-même.";
    return std::nullopt;
}

void HostSession::handleLinkEvent(const core::PeerLink::Event& event) {
    LUMI_ASSERT_ON_QUEUE(queue_.get());
    if (auto* authenticated = std::get_if<core::PeerLink::Authenticated>(&event)) {
        if (ended_) return;
        const auto& hello = authenticated->peer;
        {
            std::lock_guard lock(sharedLock_);
            peer_ = hello;
        }
        pairingCode_ = authenticated->pairingCode;
        auto link = currentLink();
        // The host's link never moves: the video stream's frames are sealed on threads of the link's own.
        if (link) link->sealLargeFramesAside();
        const std::string linkText = link ? std::string(core::rawValue(link->link())) : "?";
        probe_.event(
            "session", "auth", std::nullopt,
            core::Probe::Texts{{"receiver", hello.name}, {"model", hello.model}, {"link", linkText}});
        Log::session().info("authenticated receiver {} via {}", hello.name, linkText);
        if (auto problem = trustProblem(hello, receiver_.id, *trust_, requiresTrustedPeer)) {
            probe_.event("session", "untrusted", std::nullopt,
                         core::Probe::Texts{{"receiver", hello.name}, {"reason", *problem}});
            Log::session().error("refusing receiver {}: {}", hello.name, *problem);
            // Set before end(), which writes the flag into its probe event.
            wasRefused_ = true;
            end(*problem, true, true);
            return;
        }
        // Passing trustProblem() is not the same as being trusted: an unknown receiver gets here
        // with paired_ false, and its facts and input are ignored until pairing succeeds.
        paired_ = trust_->isTrusted(hello.identityKey);
        return;
    }
    if (auto* message = std::get_if<core::PeerLink::Message>(&event)) {
        handleMessage(message->type, message->payload);
        return;
    }
    // After an end of our own, this event finds ended_ already set and changes nothing.
    const auto& closed = std::get<core::PeerLink::Closed>(event);
    end(std::string(core::userText(closed.cause)), true, false);
}

}  // namespace lumi::host
