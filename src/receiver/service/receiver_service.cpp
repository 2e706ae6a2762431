/*
 * Runs the main listener as a small state machine: start() builds it, and handleState() either
 * advertises the bound port or schedules the next start(). A second listener, the probe, comes
 * from the same makeListener() and delivers connections the same way, but reports to
 * handleProbeState(). Handlers hold the service weakly and hop to the main queue, so the object
 * must live in a shared_ptr, as make() ensures. start() begins with stop(), so a new main listener
 * never joins an old one.
 */
#include "receiver/service/receiver_service.h"

#include <chrono>

#include "core/link/link_type.h"
#include "core/link/network_parameters.h"
#include "core/wire/lumitravex_protocol.h"
#include "platform/log/log.h"
#include "platform/queue/main_queue.h"
#include "platform/system/system_info.h"

namespace lumi::receiver {

using platform::Listener;
using platform::Log;

std::shared_ptr<ReceiverService> ReceiverService::make(std::string name, std::string deviceID,
                                                       std::string pixelSize, std::uint16_t port,
                                                       Environment environment) {
    using Key = core::LumitravexProtocol::TXTKey;
    std::string model =
        environment.modelIdentifier ? *environment.modelIdentifier : platform::SystemInfo::modelIdentifier();
    TxtRecord txt{{std::string(Key::id), std::move(deviceID)},
                  {std::string(Key::model), std::move(model)},
                  {std::string(Key::version), std::to_string(core::LumitravexProtocol::version)},
                  {std::string(Key::pixels), std::move(pixelSize)}};
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<ReceiverService>(
        new ReceiverService(std::move(name), std::move(txt), port, std::move(environment)));
}

// mainQueue_ is declared before advertiser_ and so is set first. The default advertiser takes the
// member because the parameter may already be moved from.
ReceiverService::ReceiverService(std::string name, TxtRecord txt, std::uint16_t port, Environment environment)
    : mainQueue_(environment.mainQueue ? std::move(environment.mainQueue) : platform::MainQueue::get()),
      socketQueue_(platform::SerialQueue::make("lumitravex.receiver.listener")),
      advertiser_(environment.advertiser ? std::move(environment.advertiser)
                                         : std::shared_ptr<platform::ServiceAdvertiser>(
                                               platform::makeAvahiServiceAdvertiser(mainQueue_))),
      bindAddress_(std::move(environment.bindAddress)),
      afterAccept_(std::move(environment.afterAccept)),
      name_(std::move(name)),
      txt_(std::move(txt)),
      port_(port) {}

ReceiverService::~ReceiverService() {
    // Weak pointers to the service have expired by now, so queued reports and timers do nothing;
    // the listeners and the announcement still have to be ended here.
    stop();
}

// Returns the listener unstarted. The caller must store it in listener_ or fixedPortListener_
// before starting it, because state reports are matched against those members and dropped when
// they differ.
std::shared_ptr<Listener> ReceiverService::makeListener(std::uint16_t port, bool isProbe, bool onFixedPort) {
    auto listener = Listener::make(bindAddress_, port, core::NetworkParameters::make());
    std::weak_ptr<ReceiverService> weak = weak_from_this();
    // The listener keeps its own state handler, so a strong pointer captured there would keep it
    // alive forever.
    std::weak_ptr<Listener> weakListener = listener;
    auto queue = mainQueue_;
    if (afterAccept_) listener->setAfterAccept(afterAccept_);
    // A host that stopped sending before its handshake can never send its proof.
    listener->setRefuseHalfClosed(true);
    // Connections are handed over unstarted; their owner starts them on its own queue.
    listener->setNewConnectionHandler([weak, queue](std::shared_ptr<platform::Connection> connection) {
        queue->async([weak, connection] {
            if (auto self = weak.lock())
                self->accepted(connection);
            else
                connection->cancel();
        });
    });
    listener->setStateHandler(
        [weak, weakListener, queue, isProbe, onFixedPort](const Listener::State& state) {
            queue->async([weak, weakListener, state, isProbe, onFixedPort] {
                auto self = weak.lock();
                auto l = weakListener.lock();
                if (!self || !l) return;
                // Reports of a listener that was replaced meanwhile are stale.
                if (isProbe) {
                    if (l == self->fixedPortListener_) self->handleProbeState(state);
                } else if (l == self->listener_) {
                    self->handleState(state, onFixedPort);
                }
            });
        });
    return listener;
}

// Both listeners carry the same afterAccept_, so either may be the paused one.
void ReceiverService::resumeAccepting() {
    if (listener_) listener_->resume();
    if (fixedPortListener_) fixedPortListener_->resume();
}

void ReceiverService::accepted(std::shared_ptr<platform::Connection> connection) {
    if (onConnection)
        onConnection(std::move(connection));
    else
        connection->cancel();
}

// Also serves as the restart. useAnyPort_ and portInUseFailures_ survive stop(), which lets
// failures add up over restarts and keeps a service that fell back on a system-chosen port.
void ReceiverService::start() {
    stop();
    const bool onFixedPort = !useAnyPort_ && port_ != 0;
    listenerPhase_ = ListenerPhase::setup;
    listener_ = makeListener(onFixedPort ? port_ : 0, false, onFixedPort);
    listener_->start(socketQueue_);
}

void ReceiverService::stop() {
    restartWork_.cancel();
    restartWork_ = {};
    closeFixedPortProbe();
    if (listener_) {
        // The handlers go first, so the cancellation is not reported back as a state change.
        listener_->setStateHandler(nullptr);
        listener_->setNewConnectionHandler(nullptr);
        listener_->cancel();
        listener_.reset();
        advertiser_->stop();
    }
    listenerPort_.reset();
    isListening_ = false;
}

void ReceiverService::handleState(const Listener::State& state, bool onFixedPort) {
    // The failed listener stays in listener_ until the restart replaces it; the phase `ended`
    // tells refresh() that it is dead.
    if (auto* failed = std::get_if<Listener::Failed>(&state)) {
        listenerPhase_ = ListenerPhase::ended;
        Log::net().error("listener failed: {}", failed->error.description());
        isListening_ = false;
        advertiser_->stop();
        if (onFixedPort) {
            if (failed->error.code == std::errc::address_in_use) {
                ++portInUseFailures_;
                // With the default restartDelay, failures at about 0, 2 and 4 s bring the count to
                // 3, and the restart at about 6 s asks for port 0.
                if (portInUseFailures_ > 2) {
                    Log::net().info(
                        "fixed port still in use after {} attempts: listening on any port (no USB until it "
                        "is "
                        "free)",
                        portInUseFailures_);
                    useAnyPort_ = true;
                    portInUseFailures_ = 0;
                }
            } else {
                // Another kind of error breaks the row, so counting begins again.
                portInUseFailures_ = 0;
            }
        }
        if (onStateChange) onStateChange(false);
        scheduleRestart();
    } else if (auto* ready = std::get_if<Listener::Ready>(&state)) {
        listenerPhase_ = ListenerPhase::ready;
        // Port 0 becomes a real number only now, and advertise() needs it, so it is stored first.
        listenerPort_ = ready->port;
        Log::net().info("advertising {} on port {}", name_, ready->port);
        isListening_ = true;
        advertise();
        // A service made with port 0 takes neither branch: it has no fixed port to win back.
        if (onFixedPort)
            portInUseFailures_ = 0;
        else if (useAnyPort_)
            scheduleFixedPortProbe(fixedPortRetryInterval);
        if (onStateChange) onStateChange(true);
    } else if (std::holds_alternative<Listener::Cancelled>(state)) {
        listenerPhase_ = ListenerPhase::ended;
    }
}

void ReceiverService::advertise() {
    if (!listenerPort_) return;
    std::weak_ptr<ReceiverService> weak = weak_from_this();
    // The advertiser reports on the main queue (given at its creation) and renames by itself.
    advertiser_->onRenamed = [weak](const std::string& newName) {
        // name_ keeps the wanted name, so the next advertise() asks for it again rather than for
        // the replacement.
        if (auto self = weak.lock())
            Log::net().info("service name {} is taken: advertising as {}", self->name_, newName);
    };
    advertiser_->onFailed = [](platform::ServiceAdvertiser::Failure failure) {
        Log::net().error("advertising failed: {}", platform::describe(failure));
    };
    advertiser_->start({name_, std::string(core::LumitravexProtocol::serviceType), *listenerPort_, txt_});
}

void ReceiverService::scheduleRestart() {
    // Keeps at most one restart pending.
    restartWork_.cancel();
    restartWork_ = mainQueue_->asyncAfter(platform::delayOf(restartDelay), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->start();
    });
}

void ReceiverService::scheduleFixedPortProbe(double delay) {
    if (!useAnyPort_ || port_ == 0) return;
    fixedPortWork_.cancel();
    fixedPortWork_ = mainQueue_->asyncAfter(platform::delayOf(delay), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->openFixedPortProbe();
    });
}

void ReceiverService::openFixedPortProbe() {
    // Checked again when the timer fires, as a probe may have been opened meanwhile. An existing
    // one is left alone.
    if (!useAnyPort_ || port_ == 0 || !listener_ || fixedPortListener_) return;
    fixedPortListener_ = makeListener(port_, true, true);
    fixedPortListener_->start(socketQueue_);
}

// A ready probe runs beside the main listener, which stays advertised on its own port. useAnyPort_
// stays set, so a later restart does not return to the fixed port.
void ReceiverService::handleProbeState(const Listener::State& state) {
    if (std::holds_alternative<Listener::Ready>(state)) {
        Log::net().info("fixed port {} available again (USB and address connections)", port_);
        fixedPortListenerReady_ = true;
        if (onStateChange) onStateChange(isListening_);
    } else if (std::holds_alternative<Listener::Failed>(state)) {
        // Read before closing, which clears the flag. The owner hears of a lost fixed port, but
        // not of a probe that never became ready.
        const bool wasReady = fixedPortListenerReady_;
        closeFixedPortProbe();
        if (wasReady && onStateChange) onStateChange(isListening_);
        scheduleFixedPortProbe(fixedPortRetryInterval);
    }
}

void ReceiverService::closeFixedPortProbe() {
    fixedPortWork_.cancel();
    fixedPortWork_ = {};
    if (fixedPortListener_) {
        fixedPortListener_->setStateHandler(nullptr);
        fixedPortListener_->setNewConnectionHandler(nullptr);
        fixedPortListener_->cancel();
        fixedPortListener_.reset();
    }
    fixedPortListenerReady_ = false;
}

void ReceiverService::refresh() {
    if (!listener_) {
        start();
        return;
    }
    switch (listenerPhase_) {
        // Nothing to announce yet: the coming Ready report advertises by itself.
        case ListenerPhase::setup:
            return;
        case ListenerPhase::ready:
            advertiser_->stop();
            advertise();
            if (useAnyPort_ && !fixedPortListener_) scheduleFixedPortProbe(0);
            return;
        // start() cancels the pending restart through stop(), so the remaining delay is skipped.
        case ListenerPhase::ended:
            start();
            return;
    }
}

// For example, with port_ 7000 and the main listener on 51000 this gives 51000, then none once the
// probe is ready on 7000.
std::optional<std::uint16_t> ReceiverService::fallbackPort() const {
    if (port_ == 0 || !isListening_ || fixedPortListenerReady_ || !listener_ || !listenerPort_ ||
        *listenerPort_ == port_)
        return std::nullopt;
    return listenerPort_;
}

}  // namespace lumi::receiver
