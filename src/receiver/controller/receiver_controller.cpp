/*
 * Carries a connection from the listener to the screen. setEnabled() starts the service, accept()
 * wraps each connection in a session held as a candidate, and authenticated() either makes that
 * session the current one, lets it replace an older session of the same host, or refuses it. From
 * then on routeSessionEvent() sends its frames straight to the surface and its other events
 * through the main queue to handleSessionEvent(), until ended() returns the state to Ready. Two
 * locks guard what session threads read: currentLock_ for the served session, infoMutex_ for the
 * display facts. Callbacks hold weak references, so none of them keeps the controller or a session
 * alive.
 */
#include "receiver/controller/receiver_controller.h"

#include <chrono>

#include "core/video/codec_support.h"
#include "core/wire/lumitravex_protocol.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "platform/queue/countdown.h"
#include "platform/queue/main_queue.h"
#include "platform/queue/on_queue.h"
#include "platform/system/large_allocations.h"
#include "platform/system/system_info.h"

namespace lumi::receiver {

using platform::Log;
using platform::PowerAssertionKind;

namespace {

// These names are the keys under which the user's choices are stored: with another name the saved
// choice is no longer found and the default given in the constructor applies.
constexpr const char* kForwardsKeyboardKey = "forwardsKeyboard";
constexpr const char* kShowStatsKey = "showStats";

}  // namespace

std::shared_ptr<ReceiverController> ReceiverController::make(
    std::shared_ptr<const core::DeviceIdentity> identity, const std::filesystem::path& folder,
    std::uint16_t port, std::shared_ptr<VideoSurface> surface, Environment environment) {
    std::shared_ptr<ReceiverController> controller(new ReceiverController(
        std::move(identity), folder, port, std::move(surface), std::move(environment)));
    // Wiring waits until a shared_ptr owns the controller, because weak_from_this() gives an empty
    // pointer inside the constructor. The snapshot comes after it, so that it is read through the
    // provider wired here. receiverInfo() asserts the main queue, so make() belongs there too.
    controller->wireSurface();
    controller->refreshInfoSnapshot();
    return controller;
}

ReceiverController::ReceiverController(std::shared_ptr<const core::DeviceIdentity> identity,
                                       const std::filesystem::path& folder, std::uint16_t port,
                                       std::shared_ptr<VideoSurface> surface, Environment environment)
    : mainQueue_(environment.mainQueue ? std::move(environment.mainQueue) : platform::MainQueue::get()),
      power_(environment.power ? std::move(environment.power) : platform::makeDesktopPowerAssertions()),
      display_(environment.display ? std::move(environment.display) : LocalDisplay::none()),
      network_(environment.network ? std::move(environment.network) : NetworkStatus::make(mainQueue_)),
      defaults_(environment.defaults ? environment.defaults : &platform::Defaults::standard()),
      serviceEnvironment_(std::move(environment.service)),
      makeSession_(std::move(environment.makeSession)),
      probe_(environment.probe ? environment.probe : &core::Probe::shared()),
      activate_(std::move(environment.activate)),
      surface_(std::move(surface)),
      watchSession_(std::move(environment.watchSession)),
      returnFreedMemory_(environment.returnFreedMemory ? std::move(environment.returnFreedMemory)
                                                       : platform::returnFreedMemory),
      computerName_(environment.computerName ? *environment.computerName
                                             : platform::SystemInfo::computerName()),
      identity_(identity ? std::move(identity)
                         : core::DeviceIdentity::loadOrCreate(folder, "receiver-identity.json")),
      trust_(std::make_shared<core::TrustStore>(folder, core::TrustStore::receiverFileName)),
      port_(port) {
    // Replaces whatever queue the caller put in the service environment, so that the service and
    // the controller share one.
    serviceEnvironment_.mainQueue = mainQueue_;
    showStatsOverlay_ = defaults_->getBool(kShowStatsKey, false);
    forwardsKeyboard_ = defaults_->getBool(kForwardsKeyboardKey, true);
    if (!makeSession_) {
        // A plain `this` is enough: the factory is stored in the controller and called from
        // accept(). A shared_ptr captured here would make the controller own itself and never be
        // destroyed.
        makeSession_ = [this](std::shared_ptr<platform::Connection> connection,
                              ReceiverSession::InfoProvider info,
                              std::shared_ptr<platform::SerialQueue> handshakeQueue) {
            ReceiverSession::Environment environment;
            environment.probe = probe_;
            environment.handshakeQueue = std::move(handshakeQueue);
            return ServedSession::wrap(ReceiverSession::make(std::move(connection), identity_, trust_,
                                                             computerName_, std::move(info), environment));
        };
    }
}

ReceiverController::~ReceiverController() {
    // An assertion id of 0 means that none is held, here and in the methods that release one,
    // which is why they put the id back to 0 or replace it at once.
    memoryReturn_.cancel();
    if (service_) service_->stop();
    if (systemAssertion_) power_->release(systemAssertion_);
    if (displayAssertion_) power_->release(displayAssertion_);
}

void ReceiverController::wireSurface() {
    // The controller owns the surface, so a strong reference in the surface's callbacks would
    // close a cycle and keep both alive. Since the surface is shared, it can also outlive the
    // controller; its callbacks then do nothing.
    std::weak_ptr<ReceiverController> weak = weak_from_this();
    displayInfoProvider = [weak] {
        auto self = weak.lock();
        return self ? self->mainScreenInfo() : core::ReceiverInfo{};
    };
    surface_->setForwardsInput(forwardsKeyboard_);
    surface_->onInput = [weak](const core::InputEvent& event) {
        if (auto self = weak.lock()) self->sendInput(event);
    };
    surface_->onKeyEscape = [weak] {
        if (auto self = weak.lock()) self->stop();
    };
    surface_->onCrossingHint = [weak](std::string text) {
        if (auto self = weak.lock()) self->showCrossingHint(std::move(text), kCrossingHintSeconds);
    };
}

void ReceiverController::publish(std::initializer_list<Property> properties) {
    for (auto property : properties) changes_.notify(property);
}

// --- display facts

core::ReceiverInfo ReceiverController::mainScreenInfo() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    return defaultDisplayInfo(*display_);
}

core::ReceiverInfo ReceiverController::defaultDisplayInfo(LocalDisplay& display) {
    if (auto info = display.mainScreenInfo()) return *info;
    core::ReceiverInfo info;
    info.pixelWidth = 1920;
    info.pixelHeight = 1080;
    info.scale = 1;
    info.refreshRate = 60;
    info.hardwareDecodeH264 = true;
    return info;
}

core::ReceiverInfo ReceiverController::receiverInfo() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // The provider supplies the screen's facts only. The fields below are written over its answer,
    // and the three about input and crossing all follow the one keyboard setting, so a replaced
    // provider cannot make them disagree.
    auto info = displayInfoProvider ? displayInfoProvider() : mainScreenInfo();
    info.supportsLocalCursor = true;
    info.supportsInput = forwardsKeyboard_;
    info.forwardsKeyboard = forwardsKeyboard_;
    info.supportsPointerCrossing = forwardsKeyboard_;
    return info;
}

// Sessions ask from their own queue; a copy refreshed on the main thread answers them without waiting for
// the main thread (which may itself be waiting for something of theirs).
void ReceiverController::refreshInfoSnapshot() {
    // Computed before the lock is taken: a session's thread waiting on infoMutex_ then waits for a
    // copy, not for the screen to be queried.
    auto info = receiverInfo();
    std::lock_guard lock(infoMutex_);
    infoSnapshot_ = info;
}

// --- switching the role

void ReceiverController::setEnabled(bool enabled) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Needed for more than speed: enabling twice would start a second service over the first and
    // lose the id of the system assertion already held.
    if (isEnabled_ == enabled) return;
    isEnabled_ = enabled;
    if (enabled) {
        refreshInfoSnapshot();
        const auto info = receiverInfo();
        // Each switching on gets its own counter, shared with the turns of its connections. Turns
        // left over from an earlier service count down the earlier counter and leave this one
        // right.
        auto awaiting = std::make_shared<std::atomic<int>>(0);
        awaitingTurns_ = awaiting;
        auto environment = serviceEnvironment_;
        // With a bound of 16, the 15th connection awaiting its turn gives 15 < 16 and accepting
        // goes on; the 16th gives false, and the listener pauses until a turn ends.
        environment.afterAccept = [awaiting] { return ++*awaiting < kMaxAwaitingTurns; };
        auto service = ReceiverService::make(
            computerName_, identity_->deviceID(),
            core::LumitravexProtocol::pixelsText(info.pixelWidth, info.pixelHeight), port_, environment);
        std::weak_ptr<ReceiverController> weak = weak_from_this();
        std::weak_ptr<ReceiverService> weakService = service;
        service->onConnection = [weak](std::shared_ptr<platform::Connection> connection) {
            if (auto self = weak.lock())
                self->accept(std::move(connection));
            else
                connection->cancel();
        };
        service->onStateChange = [weak, weakService](bool listening) {
            auto self = weak.lock();
            if (!self) return;
            self->advertising_ = listening;
            // Asked through a weak pointer, as the callback belongs to the service and a strong
            // one would be a cycle. service_ would not do either: it is assigned only after
            // start() below.
            auto s = weakService.lock();
            self->fallbackPort_ = s ? s->fallbackPort() : std::nullopt;
            self->publish({Property::advertising, Property::fallbackPort});
        };
        service->start();
        service_ = std::move(service);
        systemAssertion_ = power_->create(PowerAssertionKind::preventUserIdleSystemSleep, kSystemSleepName);
        if (watchSession_) {
            sessionWatcher_ = watchSession_();
            platform::SessionWatcher::Handlers handlers;
            handlers.onLocked = [weak](bool locked) {
                if (auto self = weak.lock()) self->systemHold("lock", locked);
            };
            handlers.onActive = [weak](bool active) {
                if (auto self = weak.lock()) self->systemHold("session", !active);
            };
            handlers.onSleep = [weak](bool sleeping) {
                if (auto self = weak.lock()) self->systemHold("sleep", sleeping);
            };
            // The handlers report changes, while the returned state tells how things stand at the
            // start, so a screen already locked is held too. sessionWatcher_ has to be assigned
            // before this point because systemHold() ignores calls without it. Note that "session"
            // is held when the session is not active, hence the negation.
            const auto state = sessionWatcher_->start(mainQueue_, std::move(handlers));
            if (state.locked) systemHold("lock", true);
            if (!state.active) systemHold("session", true);
        }
    } else {
        if (service_) service_->stop();
        service_.reset();
        advertising_ = false;
        fallbackPort_.reset();
        surface_->resetCrossing();
        std::shared_ptr<ServedSession> current;
        {
            // The pointer is copied under the lock and used after it, as in the other methods here
            // that call the current session, so no session code runs while currentLock_ is held.
            std::lock_guard lock(currentLock_);
            current = current_;
        }
        // current_ is left set: the session's Ended event leads to ended(), which clears it,
        // undoes the presentation and publishes the rest.
        if (current) current->close(kStopReason);
        if (systemAssertion_) power_->release(systemAssertion_);
        systemAssertion_ = 0;
        if (sessionWatcher_) sessionWatcher_->stop();
        sessionWatcher_.reset();
        // With the watcher gone, no handler would lift a hold that is still on. The names must
        // match those passed to systemHold() above, or the pointer would stay barred after the
        // role is switched on again.
        for (const char* hold : {"lock", "session", "sleep"}) surface_->setSystemHold(hold, false);
    }
    publish({Property::isEnabled, Property::advertising, Property::fallbackPort});
}

// While the screen is locked, the session is not the active one or the machine goes to sleep, the pointer
// never crosses, and a crossed pointer comes back.
void ReceiverController::systemHold(const char* name, bool on) {
    // A change queued before the watcher was dropped says nothing any more.
    if (!sessionWatcher_) return;
    Log::session().info("system hold {} {}", name, on ? "on" : "off");
    surface_->setSystemHold(name, on);
}

void ReceiverController::screensChanged() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    refreshInfoSnapshot();
    // A crossed pointer comes back at once: the edges it crossed may be gone.
    surface_->setSystemHold("screens", true);
    // Lifted in the same turn, since a hold left on would keep the pointer from crossing on the
    // new screens as well.
    surface_->setSystemHold("screens", false);
}

std::optional<std::uint16_t> ReceiverController::listeningPort() const {
    return service_ ? service_->listenerPort() : std::nullopt;
}

void ReceiverController::refreshAdvertising() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (isEnabled_ && service_) service_->refresh();
}

// --- sessions

void ReceiverController::accept(std::shared_ptr<platform::Connection> connection) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Counted by the listener; uncounted once the connection has had its first turn on the handshake
    // queue, or was refused: when the session lets its turn callback go, called or not. A listener paused
    // at the bound then goes on, resumed from the main queue.
    struct Turn {
        std::weak_ptr<ReceiverController> controller;
        std::shared_ptr<platform::Queue> mainQueue;
        std::shared_ptr<std::atomic<int>> awaiting;
        ~Turn() {
            // Only the step from 16 to 15 resumes the listener, as it is paused at no lower count;
            // going from 15 to 14 posts nothing. The session may let go of its turn on another
            // thread, hence the atomic count and the hop to the main queue, where service_ is
            // read.
            if (!awaiting || --*awaiting != kMaxAwaitingTurns - 1) return;
            mainQueue->async([controller = controller] {
                auto self = controller.lock();
                if (self && self->service_) self->service_->resumeAccepting();
            });
        }
    };
    // Made before the session, so that each early return below, after an exception or a null
    // session, also gives back the place that afterAccept counted.
    auto turn = std::make_shared<Turn>();
    turn->controller = weak_from_this();
    turn->mainQueue = mainQueue_;
    turn->awaiting = awaitingTurns_;
    // The session reads the display facts from its own queue: they are taken fresh for each host.
    refreshInfoSnapshot();
    std::weak_ptr<ReceiverController> weak = weak_from_this();
    ReceiverSession::InfoProvider info = [weak] {
        auto self = weak.lock();
        if (!self) return core::ReceiverInfo{};
        // On the main queue the facts are computed afresh; elsewhere the snapshot is copied under
        // its lock, because receiverInfo() may only run on the main queue.
        if (self->mainQueue_->isCurrent()) return self->receiverInfo();
        std::lock_guard lock(self->infoMutex_);
        return self->infoSnapshot_;
    };
    std::shared_ptr<ServedSession> session;
    try {
        // One queue for every handshake, made with the first one and kept (links bound to it go first).
        if (!handshakeQueue_) handshakeQueue_ = platform::SerialQueue::make("lumitravex.receiver.handshake");
        // `connection` is passed as a copy, not moved, because both refusals below still need it
        // to cancel the link.
        session = makeSession_(connection, std::move(info), handshakeQueue_);
    } catch (const std::exception& e) {
        Log::session().error("cannot take a connection from {}: {}; refusing it",
                             connection->remoteDescription(), e.what());
        connection->cancel();
        return;
    }
    if (!session) {
        connection->cancel();
        return;
    }
    // This entry keeps the session alive while it authenticates: the event callback below holds it
    // weakly. It is removed on authentication, on its end, or when the handshake limit drops it.
    candidates_[session.get()] = session;
    if (auto oldest = handshakes_.admit(session)) {
        // A flood would otherwise write one line per connection: one a second, with the count.
        ++droppedSinceLog_;
        const auto now = platform::monotonicNanos();
        // Drops at 0, 0.3, 0.6 and 1.2 s write two lines: the first with a count of 1, the second
        // at 1.2 s with a count of 3.
        if (!lastDropLog_ || now - *lastDropLog_ >= 1'000'000'000) {
            Log::session().warn("more than {} connections in their handshake; dropped the oldest {} time(s)",
                                core::HandshakeLimit::defaultLimit, droppedSinceLog_);
            lastDropLog_ = now;
            droppedSinceLog_ = 0;
        }
        // `oldest` still owns the session here, so erasing the entry does not destroy it;
        // closeAndLetGo() then keeps it in closing_ while it drains.
        candidates_.erase(oldest.get());
        closeAndLetGo(oldest, "");
    }
    // One coalescer for each session, so a cursor message from one host can never take the place
    // of another's. It is shared with the queued deliveries, which may run after the session has
    // gone.
    auto latest = std::make_shared<LatestCursor>(probe_);
    std::weak_ptr<ServedSession> weakSession = session;
    // Set before start(), so that no event can come up before there is someone to hear it.
    session->setOnEvent([weak, weakSession, latest](const ServedSession::Event& event) {
        routeSessionEvent(weak, weakSession, latest, event);
    });
    // The count goes down when the session lets this go.
    session->start([turn = std::move(turn)] {});
}

void ReceiverController::routeSessionEvent(const std::weak_ptr<ReceiverController>& weakSelf,
                                           const std::weak_ptr<ServedSession>& weakSession,
                                           const std::shared_ptr<LatestCursor>& latest,
                                           const ServedSession::Event& event) {
    auto self = weakSelf.lock();
    auto session = weakSession.lock();
    if (!self || !session) return;
    if (auto* frame = std::get_if<ReceiverSession::Frame>(&event)) {
        bool isCurrent;
        {
            std::lock_guard lock(self->currentLock_);
            // Compared by address under the lock, which is then released before the surface is
            // called, so that presenting a frame never makes the main queue wait for currentLock_.
            isCurrent = self->currentID_ == session.get();
        }
        // Straight from the decoder's thread: frames never wait for the main queue.
        if (isCurrent) self->surface_->presentFrame(frame->pixelBuffer);
        return;
    }
    if (auto* cursor = std::get_if<ReceiverSession::Cursor>(&event)) {
        if (!cursor->message.image) {
            // An epoch comes back only when no delivery is on its way. Three moves arriving before
            // the main queue runs post one task, and its take() returns the third; if an image
            // flushed them first, it returns none.
            if (auto epoch = latest->offer(cursor->message)) {
                self->mainQueue_->async([weakSelf, weakSession, latest, epoch = *epoch] {
                    auto s = weakSelf.lock();
                    if (!s) return;
                    if (auto message = latest->take(epoch)) s->deliverCursor(weakSession, *message);
                });
            }
            return;
        }
        // The pending move is posted first and the image's own event after it, by the common post
        // below, so the main queue applies them in the order they came.
        if (auto pending = latest->flush()) {
            self->mainQueue_->async([weakSelf, weakSession, message = std::move(*pending)] {
                if (auto s = weakSelf.lock()) s->deliverCursor(weakSession, message);
            });
        }
    }
    // The event is captured by copy because the reference is only good during this call, while the
    // task runs later. It is dropped if the session is gone by then.
    self->mainQueue_->async([weakSelf, weakSession, event] {
        auto s = weakSelf.lock();
        auto sessionAlive = weakSession.lock();
        if (s && sessionAlive) s->handleSessionEvent(sessionAlive, event);
    });
}

void ReceiverController::deliverCursor(const std::weak_ptr<ServedSession>& weakSession,
                                       const core::CursorMessage& message) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    auto session = weakSession.lock();
    // Checked again at delivery, as the session may have been replaced while the task was waiting
    // in the queue.
    if (session && isCurrent(session)) surface_->applyCursor(&message);
}

bool ReceiverController::isCurrent(const std::shared_ptr<ServedSession>& session) const {
    std::lock_guard lock(currentLock_);
    return current_ == session;
}

void ReceiverController::handleSessionEvent(const std::shared_ptr<ServedSession>& session,
                                            const ServedSession::Event& event) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // This branch does not ask for the current session, since the sender is still a candidate. The
    // branches for pairing, stream, cursor and stats do, which discards events queued by a session
    // that has been replaced since; ended() makes its own check.
    if (auto* a = std::get_if<ReceiverSession::Authenticated>(&event)) {
        authenticated(session, a->hello);
    } else if (auto* request = std::get_if<ReceiverSession::PairingRequest>(&event)) {
        if (!isCurrent(session)) return;
        phase_ = Pairing{request->hostName, request->code};
        publish({Property::phase});
        // The phase is published in either case. Without automatic acceptance the request stays
        // open until answerPairing() is called.
        if (autoAcceptPairing)
            session->answerPairing(true);
        else if (activate_)
            activate_();
    } else if (auto* started = std::get_if<ReceiverSession::StreamStarted>(&event)) {
        if (!isCurrent(session) || !currentHello_) return;
        surface_->setLocalCursor(started->stream.localCursor);
        // A case-sensitive search anywhere in the model: "MacBookPro18,3" and "iMac21,1" both
        // match.
        surface_->setHostIsMac(currentHello_->model.find("Mac") != std::string::npos);
        surface_->announceCrossing(started->stream.pointerCrossing);
        // Read before phase_ is overwritten. A second StreamStarted in the same session updates
        // the surface and the link but does not begin the presentation again.
        const bool wasStreaming = std::holds_alternative<Streaming>(phase_);
        phase_ = Streaming{currentHello_->name};
        activeLink_ = session->linkType();
        publish({Property::phase, Property::activeLink});
        if (!wasStreaming) beginPresentation();
    } else if (auto* cursor = std::get_if<ReceiverSession::Cursor>(&event)) {
        if (isCurrent(session)) surface_->applyCursor(&cursor->message);
    } else if (auto* stats = std::get_if<ReceiverSession::Stats>(&event)) {
        if (!isCurrent(session)) return;
        stats_ = stats->stats;
        publish({Property::stats});
    } else if (auto* end = std::get_if<ReceiverSession::Ended>(&event)) {
        ended(session, end->reason);
    }
}

void ReceiverController::authenticated(const std::shared_ptr<ServedSession>& session,
                                       const core::HelloMessage& hello) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    candidates_.erase(session.get());
    handshakes_.leave(session.get());
    std::shared_ptr<ServedSession> old;
    {
        std::lock_guard lock(currentLock_);
        old = current_;
    }
    if (old) {
        // A reconnection must prove the same long-term key: the device ID alone is only the peer's word.
        const bool sameHost = currentHello_ && currentHello_->deviceID == hello.deviceID &&
                              currentHello_->identityKey == hello.identityKey;
        if (!sameHost) {
            // The refused host is shown this name as the reason, so a current host that gave no
            // name still needs some wording. The session being served is not touched.
            const std::string holder =
                currentHello_ && !currentHello_->name.empty() ? currentHello_->name : "un autre Mac";
            Log::session().info("refusing host {}: already serving {}", hello.name, holder);
            closeAndLetGo(session, computerName_ + " est déjà utilisé par " + holder + ".");
            return;
        }
        Log::session().info("host {} reconnected: replacing its old session", hello.name);
        {
            // Cleared before the old session is closed: from here its frames no longer match
            // currentID_ and its queued events fail isCurrent(), so nothing of it is shown over
            // the new one.
            std::lock_guard lock(currentLock_);
            current_.reset();
            currentID_ = nullptr;
        }
        surface_->resetCrossing();
        // This replaces the old session's event callback, so ended() never does its work for it.
        // The memory return is therefore scheduled here, and the presentation stays up, so a
        // reconnecting host does not make the screen leave full screen.
        closeAndLetGo(old, kReplacedReason);
        returnSessionMemoryLater();
    }
    {
        std::lock_guard lock(currentLock_);
        current_ = session;
        currentID_ = session.get();
    }
    // Filled in before admit(), because StreamStarted is ignored while currentHello_ is empty.
    currentHello_ = hello;
    lastMessage_.reset();
    activeLink_ = session->linkType();
    phase_ = Connecting{hello.name};
    publish({Property::lastMessage, Property::activeLink, Property::phase});
    // Only now that it is served does the host hear of pairing: a refused host never sees a code.
    session->admit();
}

// A session closed by the controller itself keeps draining its bye; it is kept until it reports its end,
// which nobody else hears.
void ReceiverController::closeAndLetGo(const std::shared_ptr<ServedSession>& session,
                                       const std::string& reason) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    closing_[session.get()] = session;
    std::weak_ptr<ReceiverController> weak = weak_from_this();
    const ServedSession* key = session.get();
    // Captured on its own so that the callback, which runs on the session's side, can post without
    // locking the controller. The hop is needed because closing_ belongs to the main queue, and it
    // also keeps the session from being destroyed inside its own callback. `key` is only looked
    // up, never dereferenced.
    auto queue = mainQueue_;
    session->setOnEvent([weak, key, queue](const ServedSession::Event& event) {
        if (!std::holds_alternative<ReceiverSession::Ended>(event)) return;
        queue->async([weak, key] {
            if (auto self = weak.lock()) self->closing_.erase(key);
        });
    });
    // Closed only once the new callback is in place; an Ended reported earlier would be missed and
    // the session would stay in closing_.
    session->close(reason);
}

void ReceiverController::ended(const std::shared_ptr<ServedSession>& session,
                               const std::optional<std::string>& reason) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    candidates_.erase(session.get());
    handshakes_.leave(session.get());
    {
        std::lock_guard lock(currentLock_);
        // A candidate that failed before being served stops here, as does a replaced session whose
        // end was already queued: neither may reset the state of the host now being served.
        if (current_ != session) return;
        current_.reset();
        currentID_ = nullptr;
    }
    currentHello_.reset();
    returnSessionMemoryLater();
    endPresentation();
    phase_ = Ready{};
    stats_.reset();
    activeLink_.reset();
    surface_->setLocalCursor(false);
    // Makes the expiry already scheduled by showCrossingHint() find another generation and do
    // nothing.
    ++hintGeneration_;
    crossingHint_.reset();
    surface_->resetCrossing();
    surface_->clearHeld();
    surface_->clearLastFrame();
    lastMessage_ = reason;
    publish({Property::phase, Property::stats, Property::activeLink, Property::crossingHint,
             Property::lastMessage});
}

// Only for sessions that were served: a stream's threads leave arenas full of freed blocks, a flood's
// handshakes do not (and must not cost a walk of every arena each).
void ReceiverController::returnSessionMemoryLater() {
    // Each call cancels the one before: sessions ending at 0 s and 3 s lead to a single return at
    // 7 s, not to one at 4 s in the middle of the second teardown.
    memoryReturn_.cancel();
    memoryReturn_ = mainQueue_->asyncAfter(kReturnMemoryDelay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->returnFreedMemory_();
    });
}

void ReceiverController::beginPresentation() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // The stream goes on in the screen's current mode when the best one cannot be set.
    if (!display_->applyBestMode()) platform::Log::display().info("presenting in the screen's current mode");
    power_->declareUserActivity(kUserActivityName);
    // After a takeover endPresentation() has not run, so the old stream's assertion is still held;
    // its id would be lost if it were overwritten.
    if (displayAssertion_) power_->release(displayAssertion_);
    displayAssertion_ = power_->create(PowerAssertionKind::preventUserIdleDisplaySleep, kDisplaySleepName);
    presenting_ = true;
    if (onPresentationChange) onPresentationChange(true);
}

void ReceiverController::endPresentation() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Nothing to undo when the session ended before a stream started, for example during pairing.
    if (!presenting_) return;
    presenting_ = false;
    // The observer is told last when beginning and first when ending, so full screen is left
    // before the screen's own mode comes back.
    if (onPresentationChange) onPresentationChange(false);
    display_->restore();
    if (displayAssertion_) power_->release(displayAssertion_);
    displayAssertion_ = 0;
}

// --- user actions

void ReceiverController::stop(std::function<void()> done) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    surface_->resetCrossing();
    std::shared_ptr<ServedSession> current;
    {
        std::lock_guard lock(currentLock_);
        current = current_;
    }
    // With a session the countdown waits for one part, which close() receives and completes once
    // the bye is written, or for byeWait, whichever comes first. Without one it has no part to
    // wait for. The role itself stays on, and ended() resets the state.
    auto bye = platform::Countdown::start(current ? 1 : 0, mainQueue_, byeWait, std::move(done));
    if (current) current->close(kStopReason, bye->part());
}

void ReceiverController::applyDemoState(Phase phase, bool isEnabled, bool advertising,
                                        std::optional<ReceiverStats> stats) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    phase_ = std::move(phase);
    isEnabled_ = isEnabled;
    advertising_ = advertising;
    stats_ = std::move(stats);
    publish({Property::phase, Property::isEnabled, Property::advertising, Property::stats});
}

void ReceiverController::answerPairing(bool accept) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    std::shared_ptr<ServedSession> current;
    {
        std::lock_guard lock(currentLock_);
        current = current_;
    }
    if (!current) return;
    current->answerPairing(accept);
    // A refusal shows Ready at once, without waiting for the session to end. An acceptance leaves
    // the phase alone: it changes when the stream starts.
    if (!accept) {
        phase_ = Ready{};
        publish({Property::phase});
    }
}

void ReceiverController::forgetTrustedHosts() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    trust_->removeAll();
}

void ReceiverController::resendInfo() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Refreshed before the session is asked to resend, as it may read the snapshot from its own
    // queue and would otherwise announce the old facts.
    refreshInfoSnapshot();
    std::shared_ptr<ServedSession> current;
    {
        std::lock_guard lock(currentLock_);
        current = current_;
    }
    if (current) current->resendInfo();
}

void ReceiverController::sendInput(const core::InputEvent& event) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Input arriving while no host is served is dropped, not kept for the next one.
    std::shared_ptr<ServedSession> current;
    {
        std::lock_guard lock(currentLock_);
        current = current_;
    }
    if (current) current->sendInput(event);
}

void ReceiverController::setForwardsKeyboard(bool forwards) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Assigned before resendInfo(), whose snapshot derives the input and crossing fields from it.
    forwardsKeyboard_ = forwards;
    defaults_->setBool(kForwardsKeyboardKey, forwards);
    surface_->setForwardsInput(forwards);
    resendInfo();
    publish({Property::forwardsKeyboard});
}

void ReceiverController::setShowStatsOverlay(bool show) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    showStatsOverlay_ = show;
    defaults_->setBool(kShowStatsKey, show);
    publish({Property::showStatsOverlay});
}

void ReceiverController::showCrossingHint(std::optional<std::string> text, double seconds) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Hint A at 0 s gets generation 1 and hint B at 5 s generation 2, both for 7 s: the timer at 7
    // s sees 2 instead of 1 and leaves B, which goes at 12 s. An empty text clears the hint and
    // voids the running timer in the same way.
    const auto generation = ++hintGeneration_;
    crossingHint_ = std::move(text);
    publish({Property::crossingHint});
    if (!crossingHint_) return;
    mainQueue_->asyncAfter(platform::delayOf(seconds), [weak = weak_from_this(), generation] {
        auto self = weak.lock();
        if (!self || self->hintGeneration_ != generation) return;
        self->crossingHint_.reset();
        self->publish({Property::crossingHint});
    });
}

}  // namespace lumi::receiver
