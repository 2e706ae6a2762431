/*
 * Turns discovered receivers into running sessions and decides what happens when each one ends.
 * Network, USB and manual entries are merged into one list, and each rebuild of it may
 * auto-connect remembered receivers. A session starts in startSession, reports back through hooks,
 * and leaves through sessionEnded, which replaces it, retries it or drops it. Three collections
 * carry the state: wanted_ holds the wishes, liveSessions_ the running objects and sessions_ what
 * observers are shown, so an id can be wanted or shown while nothing runs for it. This state
 * belongs to the main queue, and callbacks hold the controller weakly.
 */
#include "host/controller/host_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/probe/probe.h"
#include "core/wire/lumitravex_protocol.h"
#include "platform/log/log.h"
#include "platform/queue/countdown.h"
#include "platform/queue/main_queue.h"
#include "platform/queue/on_queue.h"
#include "platform/system/relaunch.h"
#include "platform/system/system_info.h"

namespace lumi::host {

namespace {

using Values = core::Probe::Values;
using Texts = core::Probe::Texts;

// Text for the probe log. The approval code or the end reason follows the name in brackets; an end
// without a reason and without an error gives "(, no error)" after the name.
std::string stateText(const HostSessionState& state) {
    std::string text(state.name());
    if (const auto* waiting = std::get_if<HostSessionState::AwaitingApproval>(&state.value))
        text += "(" + waiting->code + ")";
    if (const auto* end = std::get_if<HostSessionState::Ended>(&state.value))
        text += "(" + end->reason.value_or("") + ", " + (end->isError ? "error" : "no error") + ")";
    return text;
}

// The separator goes before each part except the first, so {"a", "b"} with ", " gives "a, b" and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

// Built in two steps because weak_from_this() yields nothing until a shared_ptr owns the object.
// construct() hands weak pointers to callbacks, so it has to run after the constructor has
// finished.
std::shared_ptr<HostController> HostController::make(Environment environment) {
    auto controller = std::shared_ptr<HostController>(new HostController(std::move(environment)));
    controller->construct();
    return controller;
}

// Empty or null environment fields fall back to the real services. Members are initialised in the
// order of their declaration, not of this list: identity_ must be declared before list_, and
// mainQueue_, defaults_, probe_ and trust_ before reconnector_, which is built from them.
HostController::HostController(Environment environment)
    : localName_(environment.localName.empty() ? platform::SystemInfo::computerName()
                                               : environment.localName),
      mainQueue_(environment.mainQueue ? environment.mainQueue : platform::MainQueue::get()),
      defaults_(environment.defaults ? *environment.defaults : platform::Defaults::standard()),
      probe_(environment.probe ? *environment.probe : core::Probe::shared()),
      identity_(environment.identity
                    ? std::move(environment.identity)
                    : core::DeviceIdentity::loadOrCreate(environment.storageDirectory, "host-identity.json")),
      trust_(environment.trust ? std::move(environment.trust)
                               : std::make_shared<core::TrustStore>(environment.storageDirectory,
                                                                    core::TrustStore::hostFileName)),
      factory_(std::move(environment.sessions)),
      permissions_(std::move(environment.permissions)),
      browser_(std::move(environment.browser)),
      usbmux_(std::move(environment.usbmux)),
      fetchHello_(std::move(environment.fetchHello)),
      pathMonitor_(std::move(environment.pathMonitor)),
      sessionWatcher_(std::move(environment.sessionWatcher)),
      startServices_(environment.startServices),
      relaunch_(std::move(environment.relaunch)),
      describeOpenSides_(std::move(environment.describeOpenSides)),
      list_(identity_ ? identity_->deviceID() : std::string()),
      reconnector_(mainQueue_, defaults_, probe_, trust_),
      useTestPattern_(environment.useTestPattern),
      virtualDisplaySupported_(environment.virtualDisplaySupported) {}

// Presence of the variable decides, not its value: set to 0 or to an empty string it still asks
// for the test pattern.
bool HostController::testPatternRequested() {
    return std::getenv("LUMITRAVEX_TEST_PATTERN") != nullptr;
}

// Permissions and stored settings are loaded before a service is started, because a receiver
// report can lead straight to tryAutoConnect, which reads autoConnect_ and the screen permission.
// An unknown stored profile counts as auto.
void HostController::construct() {
    hasScreenPermission_ = permissions_ && permissions_->screenCapture();
    hasAccessibilityPermission_ = permissions_ && permissions_->inputInjection();
    profile_ = core::qualityProfileFromRaw(defaults_.getString("profile", "auto"))
                   .value_or(core::QualityProfile::auto_);
    autoConnect_ = defaults_.getBool("autoConnect", true);
    allowsTouchControl_ = defaults_.getBool("allowsTouchControl", true);
    localCursor_ = defaults_.getBool("localCursor", true);
    const auto mirrored = defaults_.getStringArray("mirroredReceivers", {});
    mirroredReceivers_ = std::set<std::string>(mirrored.begin(), mirrored.end());
    list_.setManualAddresses(defaults_.getStringArray("manualAddresses", {}));
    // Second copy of the setting for allowsInput, which sessions call on their own queue, where
    // the plain member must not be read.
    allowsTouchControlSnapshot_->store(allowsTouchControl_);
    // An injected fetchHello wins. Otherwise the USB client supplies it, and the lambda holds its
    // own reference to that client.
    if (!fetchHello_ && usbmux_) {
        fetchHello_ = [usbmux = usbmux_](std::int64_t id, std::uint16_t port,
                                         std::function<void(std::optional<core::HelloMessage>)> done) {
            usbmux->fetchHello(id, port, std::move(done));
        };
    }

    // A strong pointer in these handlers would keep the controller alive through the services it
    // owns. Each handler therefore locks the weak one and does nothing once the controller is
    // gone.
    std::weak_ptr<HostController> weak = weak_from_this();
    if (startServices_) {
        if (browser_) {
            browser_->onAnnounced = [weak](const std::set<std::string>& ids) {
                if (auto self = weak.lock()) self->receiversAnnounced(ids);
            };
            browser_->onChange = [weak](const std::vector<DiscoveredReceiver>& list) {
                if (auto self = weak.lock()) self->networkReceiversChanged(list);
            };
            browser_->start();
        }
        if (usbmux_) {
            usbmux_->onChange = [weak](const std::vector<UsbmuxClient::Device>& devices) {
                if (auto self = weak.lock()) self->usbDevicesChanged(devices);
            };
            usbmux_->start();
        }
        if (pathMonitor_) {
            pathMonitor_->start(mainQueue_, [weak](const platform::NetworkPath& path) {
                if (auto self = weak.lock()) self->pathChanged(path);
            });
        }
    }
    // Started even when startServices_ is off, unlike the browser, the USB client and the path
    // monitor.
    if (sessionWatcher_) {
        platform::SessionWatcher::Handlers handlers;
        handlers.onLocked = [weak](bool locked) {
            if (auto self = weak.lock()) {
                self->screenLocked_ = locked;
                self->awayChanged();
            }
        };
        handlers.onActive = [weak](bool active) {
            if (auto self = weak.lock()) {
                self->sessionInactive_ = !active;
                self->awayChanged();
            }
        };
        handlers.onWake = [weak] {
            if (auto self = weak.lock()) self->didWake();
        };
        // The watcher returns the state at start, and it is stored without calling awayChanged: no
        // session exists yet, and startSession passes hostIsAway() to each new one.
        const auto initial = sessionWatcher_->start(mainQueue_, std::move(handlers));
        screenLocked_ = initial.locked;
        sessionInactive_ = !initial.active;
    }
    permissionPollOn_ = true;
    schedulePermissionPoll();
}

// Ends the permission poll and the two watchers. Sessions are not told to stop here; an orderly
// end with byes goes through terminate().
HostController::~HostController() {
    permissionPollOn_ = false;
    permissionTimer_.cancel();
    if (pathMonitor_) pathMonitor_->cancel();
    if (sessionWatcher_) sessionWatcher_->stop();
}

// MARK: settings and permissions

void HostController::forEachLiveSession(const std::function<void(ControllerSession&)>& action) {
    // Each call is posted instead of made inside the loop, so a session that reacts by changing
    // liveSessions_ cannot invalidate the iteration. The weak pointer skips a session destroyed
    // before its turn.
    for (const auto& [id, session] : liveSessions_) {
        mainQueue_->async([weak = std::weak_ptr<ControllerSession>(session), action] {
            if (auto s = weak.lock()) action(*s);
        });
    }
}

// Reaches sessions that already run; later ones take profile_ in startSession.
void HostController::setProfile(core::QualityProfile profile) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    assign(Property::profile, profile_, profile);
    defaults_.setString("profile", std::string(core::rawValue(profile)));
    forEachLiveSession([profile](ControllerSession& s) { s.setProfile(profile); });
}

// Neither connects nor disconnects at once. tryAutoConnect reads the flag at the next list rebuild
// or rearm.
void HostController::setAutoConnect(bool on) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    assign(Property::autoConnect, autoConnect_, on);
    defaults_.setBool("autoConnect", on);
}

// The setting lives in two places, the member for the main queue and the snapshot for the
// sessions' queues, and both must change together. Live sessions are then told to look at pointer
// crossing again.
void HostController::setAllowsTouchControl(bool on) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    assign(Property::allowsTouchControl, allowsTouchControl_, on);
    defaults_.setBool("allowsTouchControl", on);
    allowsTouchControlSnapshot_->store(on);
    forEachLiveSession([](ControllerSession& s) { s.pointerCrossingSettingChanged(); });
}

// Sessions ask for this value through localCursorAllowed, and live streams are restarted after the
// change.
void HostController::setLocalCursor(bool on) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    assign(Property::localCursor, localCursor_, on);
    defaults_.setBool("localCursor", on);
    forEachLiveSession([](ControllerSession& s) { s.restartStream(); });
}

// The early return keeps an unchanged value from disturbing live sessions; showPreview calls this
// without comparing first.
void HostController::setHasAccessibilityPermission(bool granted) {
    if (granted == hasAccessibilityPermission_) return;
    assign(Property::hasAccessibilityPermission, hasAccessibilityPermission_, granted);
    forEachLiveSession([](ControllerSession& s) { s.pointerCrossingSettingChanged(); });
}

void HostController::setLastError(std::optional<std::string> error) {
    assign(Property::lastError, lastError_, std::move(error));
}

// Replaces the whole entry, or creates it when missing. A caller that changes just the state or
// just the stats has to pass the other half along, or it is lost.
void HostController::setSessionEntry(const std::string& id, SessionInfo info) {
    sessions_[id] = std::move(info);
    changes_.notify(Property::sessions);
}

// Observers are notified only if an entry was really removed, so erasing an unknown id is silent.
void HostController::eraseSessionEntry(const std::string& id) {
    if (!sessions_.erase(id)) return;
    changes_.notify(Property::sessions);
}

// A one-shot timer that arms itself again after each check. The flag is read both here and when
// the timer fires, so a tick already queued when polling was switched off neither checks nor
// rearms.
void HostController::schedulePermissionPoll() {
    if (!permissionPollOn_) return;
    permissionTimer_ =
        mainQueue_->asyncAfter(platform::delayOf(permissionPollSeconds), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->permissionPollOn_) return;
            self->refreshPermissions();
            self->schedulePermissionPoll();
        });
}

// Compares before storing, so repeated polls with the same answer send no probe event and no
// notification.
void HostController::refreshPermissions() {
    if (!permissions_) return;
    const bool screen = permissions_->screenCapture();
    if (screen != hasScreenPermission_) {
        assign(Property::hasScreenPermission, hasScreenPermission_, screen);
        probe_.event("permission", "screen", Values{{"granted", screen ? 1 : 0}});
    }
    const bool input = permissions_->inputInjection();
    if (input != hasAccessibilityPermission_) {
        setHasAccessibilityPermission(input);
        probe_.event("permission", "accessibility", Values{{"granted", input ? 1 : 0}});
    }
}

// X11 asks nobody: capture works when the session allows it, so a request is a fresh check, and a
// refusal can only be mended by opening another kind of session.
void HostController::requestScreenPermission() {
    // The first refusal stores the denial and raises screenPermissionNeedsRelaunch_; further
    // refusals are only logged. connectReceiver relies on hasScreenPermission_ being up to date
    // when this returns.
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    const bool granted = permissions_ && permissions_->screenCapture();
    if (granted) {
        assign(Property::hasScreenPermission, hasScreenPermission_, true);
        return;
    }
    if (screenPermissionNeedsRelaunch_) {
        platform::Log::session().info("screen capture still denied: an X11 session is needed");
        return;
    }
    assign(Property::hasScreenPermission, hasScreenPermission_, false);
    assign(Property::screenPermissionNeedsRelaunch, screenPermissionNeedsRelaunch_, true);
}

// Goes through terminate(), so terminated_ is set and no session can start between the byes and
// the new program.
void HostController::relaunch() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // A second press while the byes leave does nothing: the first one relaunches.
    if (terminated_) return;
    // exec keeps no quit handler: end the sessions, and let their byes leave, before the image is replaced.
    terminate([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;  // the role was torn down meanwhile: nothing asked for a new program any more
        if (self->relaunch_) {
            self->relaunch_();
            return;
        }
        // A successful exec does not return, so the lines after this call run only on failure.
        // _Exit then leaves without running static destructors or exit handlers.
        const auto error = platform::Relaunch::execReplacing(platform::Relaunch::currentCommand());
        platform::Log::session().error("relaunch failed: {}", error);
        std::_Exit(EXIT_FAILURE);
    });
}

// Fills the published state with given data. showsPreview_ is set first so that a late discovery
// report stops in rebuildReceivers instead of overwriting the preview list. The session entries
// shown have no objects in liveSessions_ behind them.
void HostController::showPreview(std::vector<DiscoveredReceiver> receivers,
                                 std::map<std::string, SessionInfo> sessions, bool screenPermission,
                                 bool accessibilityPermission) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    showsPreview_ = true;
    if (browser_) browser_->stop();
    if (usbmux_) usbmux_->stop();
    if (pathMonitor_) pathMonitor_->cancel();
    permissionPollOn_ = false;
    permissionTimer_.cancel();
    assign(Property::receivers, receivers_, std::move(receivers));
    assign(Property::sessions, sessions_, std::move(sessions));
    assign(Property::hasScreenPermission, hasScreenPermission_, screenPermission);
    setHasAccessibilityPermission(accessibilityPermission);
}

// The first report is only stored, as there is nothing to compare it with. For a link that drops
// and returns, the drop is not satisfied and rearms nothing, while the return differs from the
// stored drop and does.
void HostController::pathChanged(const platform::NetworkPath& path) {
    const bool rearm = lastPath_ && path != *lastPath_ && path.satisfied();
    lastPath_ = path;
    if (rearm) rearmAutoConnect("réseau");
}

// allowAll comes first because the rearm may run tryAutoConnect at once, and that asks the
// reconnector about each remembered receiver.
void HostController::didWake() {
    reconnector_.allowAll();
    rearmAutoConnect("réveil");
}

// Called after either flag changed. Live sessions are told directly, not through the queue; a
// session made later gets the value in its request.
void HostController::awayChanged() {
    probe_.event("host", "away",
                 Values{{"locked", screenLocked_ ? 1 : 0}, {"inactive", sessionInactive_ ? 1 : 0}});
    const bool away = hostIsAway();
    for (const auto& [id, session] : liveSessions_) session->setHostIsAway(away);
}

// MARK: the receiver list

void HostController::receiversAnnounced(const std::set<std::string>& ids) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Connects nothing itself: it lifts the block that sessionEnded sets with suppress, and the
    // next list rebuild may then auto-connect.
    for (const auto& id : ids) reconnector_.allow(id);
}

void HostController::networkReceiversChanged(const std::vector<DiscoveredReceiver>& list) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    list_.setNetwork(list);
    rebuildReceivers();
}

// Takes the complete list of attached devices each time. Removed devices leave the receiver list
// right away, before new ones are probed, since a hello may take several attempts.
void HostController::usbDevicesChanged(const std::vector<UsbmuxClient::Device>& devices) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    usbDevices_.clear();
    for (const auto& device : devices) usbDevices_.insert(device.id);
    list_.keepUsbDevices(usbDevices_);
    // Dropping the entry also cancels the probe in flight. If device 7 is probed as generation 3,
    // unplugged and plugged in again, its new probe gets a higher number, and the late answer
    // carrying 3 no longer matches.
    std::erase_if(usbProbes_, [&](const auto& entry) { return !usbDevices_.count(entry.first); });
    rebuildReceivers();
    for (const auto& device : devices) {
        // Devices already identified or still being probed are left alone, otherwise each report
        // would start a second chain of retries for them.
        if (list_.hasUsbReceiver(device.id) || usbProbes_.count(device.id)) continue;
        const std::uint64_t generation = ++usbProbeGeneration_;
        usbProbes_[device.id] = generation;
        probeUSBDevice(device.id, 0, generation);
    }
}

// One attempt of a probe chain. The generation must match the entry in usbProbes_; a mismatch
// means the chain was dropped or replaced, and it ends without touching the newer entry.
void HostController::probeUSBDevice(std::int64_t deviceID, int attempt, std::uint64_t generation) {
    auto probe = usbProbes_.find(deviceID);
    if (probe == usbProbes_.end() || probe->second != generation) return;
    // Nothing left to ask, or no way to ask it. The entry is erased so that a later device report
    // can start a fresh probe.
    if (!usbDevices_.count(deviceID) || list_.hasUsbReceiver(deviceID) || !fetchHello_) {
        usbProbes_.erase(probe);
        return;
    }
    // The answer hops to the main queue before it touches the controller, as usbProbes_ and the
    // receiver list are used there. The weak pointer is locked after the hop.
    fetchHello_(deviceID, core::LumitravexProtocol::defaultPort,
                [weak = weak_from_this(), queue = mainQueue_, deviceID, attempt,
                 generation](std::optional<core::HelloMessage> hello) {
                    queue->async([weak, hello = std::move(hello), deviceID, attempt, generation] {
                        if (auto self = weak.lock())
                            self->usbHelloReceived(hello, deviceID, attempt, generation);
                    });
                });
}

// The generation is checked again because the device may have gone while the hello was awaited. A
// missing hello and one from a device that is not a receiver are treated alike: both lead to
// another attempt.
void HostController::usbHelloReceived(const std::optional<core::HelloMessage>& hello, std::int64_t deviceID,
                                      int attempt, std::uint64_t generation) {
    auto probe = usbProbes_.find(deviceID);
    if (probe == usbProbes_.end() || probe->second != generation) return;
    if (hello && hello->role == core::DeviceRole::receiver) {
        // The probe is closed and the receiver stored and allowed before the rebuild, since the
        // rebuild may already auto-connect to it.
        usbProbes_.erase(probe);
        list_.setUsbReceiver(deviceID, *hello);
        reconnector_.allow(hello->deviceID);
        rebuildReceivers();
        return;
    }
    // The wait grows by one per attempt up to a ceiling: attempt 0 waits 2 seconds, attempt 1
    // waits 3, and from attempt 8 on it stays at 10. No count ends the chain; a found receiver, an
    // unplugged device or a new generation does.
    const double delay = std::min(attempt + 2, 10);
    mainQueue_->asyncAfter(platform::delayOf(delay),
                           [weak = weak_from_this(), deviceID, attempt, generation] {
                               if (auto self = weak.lock())
                                   self->probeUSBDevice(deviceID, attempt + 1, generation);
                           });
}

// Common end of every change to the list. The probe event is sent when the set of ids differs,
// while the list itself is stored each time, since names or addresses can change under the same
// ids.
void HostController::rebuildReceivers() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (showsPreview_) return;
    auto list = list_.merged();
    if (!ReceiverList::sameIds(list, receivers_))
        probe_.event("discovery", "receivers", Values{{"count", static_cast<double>(list.size())}},
                     Texts{{"names", ReceiverList::describe(list)}});
    // Must precede the next two calls: the keepSuppressed predicate and tryAutoConnect both look
    // ids up in receivers_ through listed().
    assign(Property::receivers, receivers_, std::move(list));
    reconnector_.keepSuppressed([this](const std::string& id) { return listed(id) != nullptr; });
    tryAutoConnect();
}

// Returns the text to show when the address is refused, and nothing on success. A known address
// also counts as success: it is not saved again, but the list is rebuilt.
std::optional<std::string> HostController::addManualAddress(std::string_view text) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    const auto added = list_.addManualAddress(text);
    if (!added) return std::string(ReceiverList::invalidAddressText);
    if (added->isNew) {
        changes_.notify(Property::manualAddresses);
        defaults_.setStringArray("manualAddresses", list_.manualAddresses());
    }
    probe_.event("discovery", "manual", std::nullopt, Texts{{"address", added->address}});
    rebuildReceivers();
    return std::nullopt;
}

// Withdraws everything known about the address before stopping its session, then takes it off the
// list. The receiver id is the manual prefix followed by the address.
void HostController::removeManualAddress(const std::string& address) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    const std::string id = std::string(ReceiverList::manualPrefix) + address;
    probe_.event("session", "disconnect", std::nullopt,
                 Texts{{"receiver", address}, {"origin", "adresse retirée"}});
    // Wishes and pending starts go before stop(), so that when the end arrives sessionEnded finds
    // no reason to retry or replace the session.
    wanted_.erase(id);
    reconnector_.clearRetries(id);
    (void)reconnector_.endQuiet(id);
    reconnector_.forgetTried(id);
    pendingMirrors_.erase(id);
    pendingConnects_.erase(id);
    reconnector_.forget(id);
    // With a live session the shown entry stays until sessionEnded removes it. Without one no end
    // will come, so the entry is erased here.
    if (auto live = liveSessions_.find(id); live != liveSessions_.end())
        live->second->stop();
    else
        eraseSessionEntry(id);
    list_.removeManualAddress(address);
    changes_.notify(Property::manualAddresses);
    defaults_.setStringArray("manualAddresses", list_.manualAddresses());
    rebuildReceivers();
}

// Ids without the manual prefix belong to discovered receivers and are ignored.
void HostController::removeManualReceiver(const std::string& receiverID) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (!receiverID.starts_with(ReceiverList::manualPrefix)) return;
    removeManualAddress(receiverID.substr(ReceiverList::manualPrefix.size()));
}

// MARK: connecting

void HostController::connect(const DiscoveredReceiver& receiver) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    connectReceiver(receiver, "manuel");
}

// Shared path for the user's wish and the automatic one. The origin "auto" has two effects: the
// reconnector's attempts are not given back, and the session is made to require a trusted peer.
void HostController::connectReceiver(const DiscoveredReceiver& receiver, const std::string& origin) {
    const std::string& id = receiver.id;
    probe_.event("session", "connect", std::nullopt,
                 Texts{{"receiver", receiver.name},
                       {"origin", origin},
                       {"screenPermission", hasScreenPermission_ ? "1" : "0"},
                       {"ethernet", receiver.isWired() ? "1" : "0"},
                       {"usb", receiver.usbDeviceID ? "1" : "0"}});
    // The user asks again: a receiver that ran out of attempts gets all of them back.
    if (origin != "auto") reconnector_.userAsked(id);
    // For a quiet receiver the previous error stays visible; sessionStateChanged clears it once
    // the stream runs.
    if (!reconnector_.isQuiet(id)) setLastError(std::nullopt);
    // The test pattern captures no screen and skips this. Otherwise the request checks afresh, so
    // a permission granted since the last poll lets the connect go on.
    if (!hasScreenPermission_ && !useTestPattern_) {
        requestScreenPermission();
        if (!hasScreenPermission_) {
            setLastError(std::string(screenPermissionText));
            return;
        }
    }
    // A live session that is no longer wanted is ending (a disconnect stopped it): this newer wish is
    // kept and honoured when that end arrives, instead of being lost to it.
    const bool ending = liveSessions_.count(id) != 0 && wanted_.count(id) == 0;
    // The ending flag has to be computed before this insert; afterwards the id is always wanted
    // and an ending session would look like a healthy one.
    wanted_.insert(id);
    reconnector_.remember(id);
    // The receiver is stored with the wish because the list may have changed by the time the old
    // session ends. A second connect replaces the stored one.
    if (ending) {
        pendingConnects_[id] = PendingConnect{receiver, origin == "auto"};
        platform::Log::session().info("connect to {} waits for its previous session to end", id);
        return;
    }
    // If a wanted session is already live, startSession returns without doing anything, so
    // connecting twice does not open a second one.
    startSession(receiver, receiver.isWired(), origin == "auto");
}

// Holds the rule of one live session per receiver id. With wired set, the session is bound to a
// wired interface; otherwise no interface is required of it. The mirroring choice is read here, at
// the moment of the start.
void HostController::startSession(const DiscoveredReceiver& receiver, bool wired, bool trustedOnly) {
    const std::string id = receiver.id;
    if (terminated_ || liveSessions_.count(id) || !factory_) return;
    std::weak_ptr<HostController> weak = weak_from_this();
    SessionRequest request;
    request.receiver = receiver;
    if (wired) request.requiredInterface = platform::InterfaceType::wiredEthernet;
    request.mirrored = mirroredReceivers_.count(id) != 0;
    request.profile = profile_;
    request.localName = localName_;
    request.requiresTrustedPeer = trustedOnly;
    request.hostIsAway = hostIsAway();
    request.useTestPattern = useTestPattern_;
    // The two main-queue callbacks differ once the controller is gone: the local cursor stays
    // allowed, while pointer crossing is refused.
    request.localCursorAllowed = [weak] {
        auto self = weak.lock();
        return !self || self->localCursor_;
    };
    request.pointerCrossingAllowed = [weak] {
        auto self = weak.lock();
        return self && self->allowsTouchControl_ && self->hasAccessibilityPermission_;
    };
    // Runs on the session's queue, so it reads the shared snapshot. It tests expired() instead of
    // locking, because a lock could make this queue the last owner and run the controller's
    // destructor there.
    request.allowsInput = [weak, flag = allowsTouchControlSnapshot_] {
        return !weak.expired() && flag->load();
    };
    auto session = factory_->make(std::move(request));
    if (!session) {
        platform::Log::session().error("no session could be made for {}", id);
        return;
    }
    // Registered before start(), because reports from a session that isLive() does not find are
    // dropped. The shown entry starts as connecting, without stats.
    liveSessions_[id] = session;
    setSessionEntry(id, SessionInfo{HostSessionState{HostSessionState::Connecting{}}, std::nullopt});
    // The session stores these hooks, so a strong pointer to it inside them would be a cycle that
    // keeps it alive for good.
    std::weak_ptr<ControllerSession> weakSession = session;
    ControllerSession::Hooks hooks;
    hooks.onStateChange = [weak, weakSession, wired](const HostSessionState& state) {
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (self && s) self->sessionStateChanged(s, state, wired);
    };
    hooks.onStats = [weak, weakSession](const HostStats& stats) {
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (self && s) self->sessionStatsChanged(s, stats);
    };
    hooks.onPlan = [weak, weakSession](const core::StreamPlan& plan, core::LinkType link) {
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (self && s) self->sessionPlanChanged(s, plan, link);
    };
    session->setHooks(std::move(hooks));
    session->start();
}

// The wishes are withdrawn before stop(), so the coming end is neither retried nor followed by a
// replacement. While a session is live its entry remains until that end arrives.
void HostController::disconnect(const std::string& id) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    const auto* receiver = listed(id);
    probe_.event("session", "disconnect", std::nullopt, Texts{{"receiver", receiver ? receiver->name : id}});
    wanted_.erase(id);
    pendingMirrors_.erase(id);
    pendingConnects_.erase(id);
    reconnector_.drop(id);
    if (auto live = liveSessions_.find(id); live != liveSessions_.end()) {
        live->second->stop();
        return;
    }
    eraseSessionEntry(id);
}

// Clears the stored trust and stops no running session.
void HostController::forgetPairedReceivers() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (trust_) trust_->removeAll();
}

// Compares the object and not just the id: a replacement session has the same id as the one before
// it, and late reports from the old one must not pass for its own.
bool HostController::isLive(const std::shared_ptr<ControllerSession>& session) const {
    auto found = liveSessions_.find(session->receiver().id);
    return found != liveSessions_.end() && found->second == session;
}

// Updates the shown entry first and then acts on the state, so sessionEnded can still overwrite or
// erase what was stored here.
void HostController::sessionStateChanged(const std::shared_ptr<ControllerSession>& session,
                                         const HostSessionState& state, bool wired) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (!isLive(session)) return;
    const std::string id = session->receiver().id;
    // The stats are carried over from the present entry. A missing entry is not created again by a
    // late state.
    if (auto entry = sessions_.find(id); entry != sessions_.end())
        setSessionEntry(id, SessionInfo{state, entry->second.stats});
    probe_.event("session", "state", std::nullopt,
                 Texts{{"receiver", session->receiver().name}, {"state", stateText(state)}});
    if (const auto* end = std::get_if<HostSessionState::Ended>(&state.value)) {
        sessionEnded(session, *end, wired);
    } else if (state.isStreaming()) {
        // endQuiet returns true if this was a quiet attempt, and then the error that
        // connectReceiver had left in place is cleared.
        reconnector_.streamed(id);
        if (reconnector_.endQuiet(id)) setLastError(std::nullopt);
    }
}

void HostController::sessionStatsChanged(const std::shared_ptr<ControllerSession>& session,
                                         const HostStats& stats) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // An ended session's last second must not land on the entry of the session that replaced it.
    if (!isLive(session)) return;
    // Keeps the state and replaces the stats. Without an entry the numbers are dropped.
    auto entry = sessions_.find(session->receiver().id);
    if (entry == sessions_.end()) return;
    setSessionEntry(entry->first, SessionInfo{entry->second.state, stats});
}

// MARK: auto-connect and reconnection

void HostController::sessionEnded(const std::shared_ptr<ControllerSession>& session,
                                  const HostSessionState::Ended& end, bool wired) {
    // The order of the cases matters. A pending mirror or connect comes first and returns before
    // stoppedByUser is looked at, so a stop made to replace a session does not make the
    // reconnector forget the receiver. The quiet attempt follows, then the retry, and last the
    // final end.
    const std::string id = session->receiver().id;
    const std::string name = session->receiver().name;
    // Must come before the restarts below, as startSession and connectMirrored refuse an id that
    // is still live. The budget is then shared among the sessions that remain.
    liveSessions_.erase(id);
    if (budget_.remove(id)) rebalanceWifiBudget();
    if (auto pending = pendingMirrors_.find(id); pending != pendingMirrors_.end()) {
        // The mirroring switch stopped this session: its replacement starts now that it has ended.
        auto mirror = std::move(pending->second);
        // The entry was moved out first, as erasing it destroys what the iterator refers to.
        pendingMirrors_.erase(pending);
        (void)reconnector_.endQuiet(id);
        connectMirrored(id, mirror.receiver, mirror.trustedOnly);
        return;
    }
    if (auto pending = pendingConnects_.find(id); pending != pendingConnects_.end()) {
        // A connect came while this session was ending: it starts now, whatever this end was.
        auto next = std::move(pending->second);
        pendingConnects_.erase(pending);
        startSession(next.receiver, next.receiver.isWired(), next.trustedOnly);
        return;
    }
    // A stop by the user undoes the remember() of the connect, and the pending retries go with it.
    // The id then still runs through the cases below.
    if (session->stoppedByUser()) {
        reconnector_.clearRetries(id);
        reconnector_.forget(id);
    }
    // An automatic attempt that never streamed ends without a trace for the user: no retry, no
    // suppression and no error text.
    if (reconnector_.endQuiet(id)) {
        probe_.event("session", "autoconnect-unanswered", std::nullopt,
                     Texts{{"receiver", name}, {"reason", end.reason.value_or("")}});
        wanted_.erase(id);
        reconnector_.clearRetries(id);
        eraseSessionEntry(id);
        return;
    }
    // A fault that the next attempt would meet again ends the attempt now, with its own text.
    if (end.isError && !session->wasRefused() && !session->endedForGood() && wanted_.count(id)) {
        // A dropped link on a wanted receiver lands here. After a disconnect the id is no longer
        // in wanted_, so even an end with an error is final.
        scheduleReconnect(session, wired);
        return;
    }
    // Blocks auto-connect to a receiver that ended or refused the session itself, or would meet
    // the same fault again. A clean end by the receiver is thus suppressed but sets no error.
    // Unlisted receivers are passed over, since rebuildReceivers keeps suppressions just for
    // listed ones.
    if ((session->endedByReceiver() || session->wasRefused() || session->endedForGood()) && listed(id)) {
        reconnector_.suppress(id);
        probe_.event("session", "autoconnect-suppressed", std::nullopt,
                     Texts{{"receiver", name}, {"refused", session->wasRefused() ? "1" : "0"}});
    }
    wanted_.erase(id);
    eraseSessionEntry(id);
    if (end.isError && end.reason) setLastError(end.reason);
}

// The receiver stays in sessions_ as connecting between attempts, although nothing is live for it,
// and stays wanted.
void HostController::scheduleReconnect(const std::shared_ptr<ControllerSession>& session, bool wired) {
    const std::string id = session->receiver().id;
    setSessionEntry(id, SessionInfo{HostSessionState{HostSessionState::Connecting{}}, std::nullopt});
    // The retry holds the ended session strongly: reconnect still needs its receiver, its trust
    // requirement and whether it streamed. The fourth argument is true for a wired attempt that
    // never got to stream.
    reconnector_.scheduleRetry(id, session->receiver().name, wired && !session->didStream(),
                               [weak = weak_from_this(), id, session](int attempt, bool fast) {
                                   if (auto self = weak.lock()) self->reconnect(id, session, attempt, fast);
                               });
}

// Runs after the retry delay, during which the user may have disconnected or another session may
// have started; either makes this attempt pointless.
void HostController::reconnect(const std::string& id, const std::shared_ptr<ControllerSession>& ended,
                               int attempt, bool fast) {
    if (!wanted_.count(id) || liveSessions_.count(id)) return;
    // The current listing is preferred because the receiver may have moved to another address or
    // link. If it has left the list, the last known one is used.
    const DiscoveredReceiver receiver = listed(id) ? *listed(id) : ended->receiver();
    if (attempt < Reconnector::giveUpAttempt) {
        const bool wired = Reconnector::retryOverWire(attempt, fast, receiver.isWired());
        // Once a session has streamed, its retries require a trusted peer. The next session
        // carries that requirement, so it holds through a whole chain of retries even if later
        // attempts never stream.
        const bool trustedOnly = ended->requiresTrustedPeer() || ended->didStream();
        startSession(receiver, wired, trustedOnly);
        return;
    }
    // The attempts are used up: the wish and the entry go, and this is where the user learns of
    // it.
    wanted_.erase(id);
    eraseSessionEntry(id);
    setLastError("Impossible de joindre " + receiver.name + ".");
}

// Called after each list rebuild and each successful rearm, so it must be harmless to repeat: the
// claim in the reconnector decides whether a receiver gets an attempt.
void HostController::tryAutoConnect() {
    if (!autoConnect_ || terminated_) return;
    if (!hasScreenPermission_ && !useTestPattern_) return;
    // A copy, because connectReceiver calls remember() while the loop is running.
    const auto ids = reconnector_.remembered();
    for (const auto& id : ids) {
        const auto* receiver = listed(id);
        // Wanted counts as busy too: between two retries an id has no live session, yet an attempt
        // is already planned for it.
        const bool busy = liveSessions_.count(id) || wanted_.count(id);
        if (!receiver || !reconnector_.claimAutoConnect(id, busy)) continue;
        // listed() points into receivers_, so the receiver is copied before the connect, which may
        // notify observers and must not depend on that list staying as it is.
        const DiscoveredReceiver target = *receiver;
        connectReceiver(target, "auto");
    }
}

// Tries the receivers only if the reconnector accepts the rearm.
void HostController::rearmAutoConnect(const std::string& origin) {
    if (reconnector_.rearm(origin)) tryAutoConnect();
}

// MARK: budget, mirroring, shutdown

void HostController::sessionPlanChanged(const std::shared_ptr<ControllerSession>& session,
                                        const core::StreamPlan& plan, core::LinkType link) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // A plan from a replaced session would enter the budget under the id of its successor, so it
    // is dropped. An accepted one changes the shares of the other sessions too.
    if (!isLive(session)) return;
    budget_.setPlan(session->receiver().id, plan, link);
    rebalanceWifiBudget();
}

// Recomputes the shares from scratch whenever a stream starts or a budgeted session ends. Ids
// without a live session are left out by the predicate.
void HostController::rebalanceWifiBudget() {
    const auto allocation =
        budget_.allocate([this](const std::string& id) { return liveSessions_.count(id) != 0; });
    // Limits are handed out before the early return below, so a single remaining stream also gets
    // its new range.
    for (const auto& [key, limit] : allocation.limits)
        if (auto live = liveSessions_.find(key); live != liveSessions_.end())
            live->second->updateLimits(limit.minimum, limit.maximum);
    if (allocation.share != wifiShare_) {
        wifiShare_ = allocation.share;
        changes_.notify(Property::wifiBudget);
    }
    // With fewer than two Wi-Fi streams nothing is shared, and there is nothing to record.
    if (allocation.wifi.size() < 2) return;
    Values values{{"streams", static_cast<double>(allocation.wifi.size())}};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < allocation.wifi.size(); ++i) {
        auto limit = allocation.limits.find(allocation.wifi[i]);
        // Recorded in millions: a maximum of 25'000'000 becomes 25.0 under "max0" for the first
        // stream. A stream without a limit is recorded as 0.
        values["max" + std::to_string(i)] =
            limit == allocation.limits.end() ? 0.0 : static_cast<double>(limit->second.maximum) / 1'000'000.0;
        names.push_back(nameOf(allocation.wifi[i]));
    }
    probe_.event("abr", "shared-wifi", values, Texts{{"receivers", joined(names, ", ")}});
}

// Stores the choice for the next start. A live session cannot switch in place, so it is stopped
// and replaced when its end arrives.
void HostController::setMirrored(bool on, const std::string& id) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    auto set = mirroredReceivers_;
    if (on)
        set.insert(id);
    else
        set.erase(id);
    assign(Property::mirroredReceivers, mirroredReceivers_, std::move(set));
    defaults_.setStringArray("mirroredReceivers",
                             std::vector<std::string>(mirroredReceivers_.begin(), mirroredReceivers_.end()));
    auto live = liveSessions_.find(id);
    if (live == liveSessions_.end()) return;
    // The pending entry holds the receiver and the trust requirement but not the direction.
    // startSession reads that from mirroredReceivers_, so switching on and off again before the
    // old session has ended starts an unmirrored one.
    auto session = live->second;
    // Remembered until the old session has ended, however long its bye takes.
    pendingMirrors_[id] =
        PendingMirror{session->receiver(), session->requiresTrustedPeer() || session->didStream()};
    session->stop();
}

// Goes past connectReceiver: no permission check and no change to the last error, and the trust
// requirement of the replaced session is kept.
void HostController::connectMirrored(const std::string& id, const DiscoveredReceiver& receiver,
                                     bool trustedOnly) {
    if (liveSessions_.count(id)) return;
    wanted_.insert(id);
    probe_.event("session", "connect", std::nullopt,
                 Texts{{"receiver", receiver.name}, {"origin", "miroir"}});
    startSession(receiver, receiver.isWired(), trustedOnly);
}

// Ends all live sessions at once and reports through done. Further starts are refused by
// terminated_, which is never set back here.
void HostController::terminate(std::function<void()> done) {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    // Final: the program ends (or relaunches) once the byes have left, so nothing may start a session
    // meanwhile.
    terminated_ = true;
    probe_.event("session", "terminate", Values{{"streams", static_cast<double>(liveSessions_.size())}});
    // The countdown is sized before the loop, and each live session gets one part of it to
    // complete when its bye is out or has failed.
    auto byes = platform::Countdown::start(static_cast<int>(liveSessions_.size()), mainQueue_, byeWait,
                                           std::move(done));
    for (const auto& [id, session] : liveSessions_) session->stopNow(byes->part());
    // Comes after the loop because stopNow returns with the session ended, so no session is still
    // using a display when it is released.
    if (factory_) factory_->releaseAllDisplays();
}

// Lists pairs of name and display id. Sessions that are not streaming, or report no display, are
// skipped; the name the peer gave is preferred to the one found by discovery.
std::vector<std::pair<std::string, std::uint32_t>> HostController::streamedDisplays() const {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (const auto& [id, session] : liveSessions_) {
        if (!session->state().isStreaming()) continue;
        const auto display = session->streamedDisplayID();
        if (!display) continue;
        out.emplace_back(session->peerName().value_or(session->receiver().name), *display);
    }
    return out;
}

// One line of explanation for a streaming receiver, or nothing. The order of the checks decides
// which text wins: with touch control off and the permission missing, the setting is named first,
// since granting the permission alone would not help.
std::optional<std::string> HostController::pointerCrossingNote(const std::string& id) const {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    auto live = liveSessions_.find(id);
    if (live == liveSessions_.end()) return std::nullopt;
    const auto& session = *live->second;
    if (!session.state().isStreaming()) return std::nullopt;
    const auto info = session.receiverInfoSnapshot();
    if (!info || !info->supportsPointerCrossing) return std::nullopt;
    if (!allowsTouchControl_) return std::string(touchControlOffText);
    if (!hasAccessibilityPermission_) return std::string(inputPermissionText);
    if (!session.announcedPointerCrossing()) return std::nullopt;
    // A mirrored receiver shows the main display and has no open sides of its own to describe.
    if (mirroredReceivers_.count(id)) return std::nullopt;
    const auto display = session.streamedDisplayID();
    if (!display || !describeOpenSides_) return std::nullopt;
    return describeOpenSides_(*display);
}

// Asks for the permission when it would make a difference: touch control is on and a receiver has
// reported input. A session without stats does not count yet.
bool HostController::needsAccessibilityPermission() const {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    if (!allowsTouchControl_ || hasAccessibilityPermission_) return false;
    return std::any_of(sessions_.begin(), sessions_.end(), [](const auto& entry) {
        return entry.second.stats && entry.second.stats->receiverHasInput;
    });
}

// X11 has no prompt for input injection: the poll notices when a session with XTEST appears.
void HostController::requestAccessibilityPermission() {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    platform::Log::session().info("input injection needs an X11 session with the XTEST extension");
}

// True when at least two streams run without a cable and one of them goes to an iPad. An iPad
// streaming alone over Wi-Fi gives false.
bool HostController::suggestsUSB() const {
    LUMI_ASSERT_ON_QUEUE(mainQueue_.get());
    std::vector<std::string> ids;
    for (const auto& [id, info] : sessions_) {
        if (!info.state.isStreaming()) continue;
        // The link in the stats is preferred; until they arrive, the one recorded with the
        // stream's plan is used. A stream whose link is unknown counts as neither wired nor
        // wireless.
        std::optional<core::LinkType> link;
        if (info.stats && info.stats->planLink)
            link = info.stats->planLink;
        else
            link = budget_.link(id);
        if (link && !core::isWired(*link)) ids.push_back(id);
    }
    if (ids.size() < 2) return false;
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
        const auto* receiver = listed(id);
        return receiver && platform::SystemInfo::deviceKind(receiver->model) == "ipad";
    });
}

// Falls back to the id, so a receiver that has left the list can still be named in the log.
std::string HostController::nameOf(const std::string& id) const {
    const auto* receiver = listed(id);
    return receiver ? receiver->name : id;
}

// Returns null for an unknown id. The pointer refers into receivers_ and holds until that list is
// next assigned, so copy the receiver before calling something that may rebuild it.
const DiscoveredReceiver* HostController::listed(const std::string& id) const {
    auto found =
        std::find_if(receivers_.begin(), receivers_.end(), [&](const auto& r) { return r.id == id; });
    return found == receivers_.end() ? nullptr : &*found;
}

}  // namespace lumi::host
