/*
 * Turns the JSON objects of a fixture into the states that the preview models publish. The two
 * functions at the end each fill one state, reading values through two helpers that put a default
 * in place of an absent key. Names of links, profiles, interfaces, session states and phases are
 * matched against the known ones. A mistake found on the way throws FixtureError, so the caller
 * gets no half-filled state.
 */
#include "fixture.h"

#include <string>

#include "core/link/link_type.h"
#include "core/wire/quality_profile.h"

namespace lumi::uishot {

namespace {

using nlohmann::json;
using State = host::HostSessionState;

// The fallback stands in for an absent key only: a key set to null is present, and reading it as a
// string or a number throws. The library's own exception becomes a FixtureError that names the
// key.
template <class T>
T get(const json& object, const char* key, T fallback) {
    if (!object.contains(key)) return fallback;
    try {
        return object.at(key).get<T>();
    } catch (const json::exception&) {
        throw FixtureError(std::string("fixture: wrong type for \"") + key + "\"");
    }
}

// A member that must be an array or an object, or an empty one when absent (a reference, not a copy:
// GCC cannot follow a json returned by value through the iterators and warns).
const json& member(const json& object, const char* key, bool array) {
    // Static because the function returns a reference, which must outlive the call. In the other
    // case the reference points into the caller's object, which must stay alive while it is used.
    static const json emptyArray = json::array();
    static const json emptyObject = json::object();
    if (!object.contains(key)) return array ? emptyArray : emptyObject;
    const json& value = object.at(key);
    if (array ? !value.is_array() : !value.is_object())
        throw FixtureError(std::string("fixture: wrong type for \"") + key + "\"");
    return value;
}

core::LinkType link(const std::string& name) {
    if (auto type = core::linkTypeFromRaw(name)) return *type;
    throw FixtureError("fixture: unknown link \"" + name + "\"");
}

core::QualityProfile profile(const std::string& name) {
    if (auto value = core::qualityProfileFromRaw(name)) return *value;
    throw FixtureError("fixture: unknown profile \"" + name + "\"");
}

// The names must match exactly, case included: "wifi" is known, "Wifi" throws.
platform::InterfaceType interface(const std::string& name) {
    if (name == "wiredEthernet") return platform::InterfaceType::wiredEthernet;
    if (name == "wifi") return platform::InterfaceType::wifi;
    if (name == "usb") return platform::InterfaceType::usb;
    if (name == "loopback") return platform::InterfaceType::loopback;
    if (name == "other") return platform::InterfaceType::other;
    throw FixtureError("fixture: unknown interface \"" + name + "\"");
}

// A session without a state is connecting. The code is read only while awaiting approval, and the
// reason and error only once ended; in other states these keys are ignored.
State state(const json& session) {
    const auto name = get<std::string>(session, "state", "connecting");
    if (name == "connecting") return State{State::Connecting{}};
    if (name == "starting") return State{State::Starting{}};
    if (name == "streaming") return State{State::Streaming{}};
    if (name == "awaitingApproval")
        return State{State::AwaitingApproval{get<std::string>(session, "code", "")}};
    if (name == "ended") {
        State::Ended ended;
        // The reason is set only when the key is there, so a session that ended without one
        // differs from one with an empty text.
        if (session.contains("reason")) ended.reason = get<std::string>(session, "reason", "");
        ended.isError = get<bool>(session, "error", false);
        return State{ended};
    }
    throw FixtureError("fixture: unknown session state \"" + name + "\"");
}

// Absent numbers are 0 and an absent link is "other". The effective profile and the planned link
// stay unset unless the fixture names them, so the empty fallbacks in those two reads are never
// used.
host::HostStats stats(const json& object) {
    host::HostStats s;
    s.fps = get<double>(object, "fps", 0);
    s.bitrateMbps = get<double>(object, "bitrateMbps", 0);
    s.latencyMs = get<double>(object, "latencyMs", 0);
    s.receiverFPS = get<double>(object, "receiverFPS", 0);
    s.link = link(get<std::string>(object, "link", "other"));
    if (object.contains("effectiveProfile"))
        s.effectiveProfile = profile(get<std::string>(object, "effectiveProfile", ""));
    if (object.contains("planLink")) s.planLink = link(get<std::string>(object, "planLink", ""));
    return s;
}

}  // namespace

ui::HostState hostStateFrom(const json& host) {
    // Null is refused as well; the caller must handle a null host, meaning no host role, before
    // calling.
    if (!host.is_object()) throw FixtureError("fixture: \"host\" is not an object");
    ui::HostState out;
    for (const auto& item : member(host, "receivers", true)) {
        host::DiscoveredReceiver r;
        r.id = get<std::string>(item, "id", "");
        // The name falls back to the id, so the id has to be read first: {"id": "a"} gives a
        // receiver named "a".
        r.name = get<std::string>(item, "name", r.id);
        r.model = get<std::string>(item, "model", "");
        if (item.contains("pixelSize")) r.pixelSize = get<std::string>(item, "pixelSize", "");
        for (const auto& name : get<std::vector<std::string>>(item, "interfaces", {}))
            r.interfaceTypes.push_back(interface(name));
        if (item.contains("usbDeviceID")) r.usbDeviceID = get<std::int64_t>(item, "usbDeviceID", 0);
        out.receivers.push_back(std::move(r));
    }
    // items() keeps a reference to the object it walks, so it needs one that outlives the loop;
    // member returns such an object even when the key is absent. The keys are the session ids, and
    // they are not compared with the receivers above.
    for (const auto& [id, session] : member(host, "sessions", false).items()) {
        // The stats start out as none and are filled only when the key is there, so a streaming
        // session can be drawn without figures.
        host::SessionInfo info{state(session), std::nullopt};
        if (session.contains("stats")) info.stats = stats(session.at("stats"));
        out.sessions[id] = info;
    }
    // The defaults describe a machine with its permissions granted and nothing to ask for, so a
    // fixture names only what departs from that.
    out.hasScreenPermission = get<bool>(host, "hasScreenPermission", true);
    out.screenPermissionNeedsRelaunch = get<bool>(host, "screenPermissionNeedsRelaunch", false);
    out.hasAccessibilityPermission = get<bool>(host, "hasAccessibilityPermission", true);
    out.needsAccessibilityPermission = get<bool>(host, "needsAccessibilityPermission", false);
    out.suggestsUSB = get<bool>(host, "suggestsUSB", false);
    if (host.contains("lastError")) out.lastError = get<std::string>(host, "lastError", "");
    out.manualAddresses = get<std::vector<std::string>>(host, "manualAddresses", {});
    out.profile = profile(get<std::string>(host, "profile", "auto"));
    for (const auto& id : get<std::vector<std::string>>(host, "mirrored", {}))
        out.mirroredReceivers.insert(id);
    out.pointerCrossingNotes = get<std::map<std::string, std::string>>(host, "pointerCrossingNotes", {});
    return out;
}

ui::ReceiverState receiverStateFrom(const json& receiver) {
    if (!receiver.is_object()) throw FixtureError("fixture: \"receiver\" is not an object");
    ui::ReceiverState out;
    const auto phase = get<std::string>(receiver, "phase", "ready");
    // Read before the phase is known, so a host of the wrong type throws even in the ready phase,
    // which does not use it.
    const auto hostName = get<std::string>(receiver, "host", "");
    if (phase == "ready")
        out.phase = receiver::ReadyPhase{};
    else if (phase == "pairing")
        out.phase = receiver::PairingPhase{hostName, get<std::string>(receiver, "code", "")};
    else if (phase == "connecting")
        out.phase = receiver::ConnectingPhase{hostName};
    else if (phase == "streaming")
        out.phase = receiver::StreamingPhase{hostName};
    else
        throw FixtureError("fixture: unknown phase \"" + phase + "\"");
    if (receiver.contains("fallbackPort")) out.fallbackPort = get<std::uint16_t>(receiver, "fallbackPort", 0);
    out.advertising = get<bool>(receiver, "advertising", true);
    // Always on in this state; the fixture's "receiverEnabled" key goes to the settings instead,
    // in main.
    out.isEnabled = true;
    // An absent network reads as an empty object and comes out as not connected, with link "other"
    // and no bars.
    const json& network = member(receiver, "network", false);
    out.network.isConnected = get<bool>(network, "connected", false);
    out.network.link = link(get<std::string>(network, "link", "other"));
    if (network.contains("address")) out.network.address = get<std::string>(network, "address", "");
    out.network.signalBars = get<int>(network, "bars", 0);
    return out;
}

}  // namespace lumi::uishot
