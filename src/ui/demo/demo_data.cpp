/*
 * Builds a fixed set of receivers, sessions and statistics without any discovery or connection.
 * The single values are function-local statics, made on first use and returned by reference; the
 * list, the map and the host state are fresh copies put together from them. Sessions are keyed by
 * the receivers' own ids, which is what ties a session to its receiver.
 */
#include "ui/demo/demo_data.h"

namespace lumi::ui {

namespace {

// Gives the receiver exactly one interface type; an empty `usb` means it was not found over USB.
host::DiscoveredReceiver receiver(const char* id, const char* name, const char* model, const char* pixelSize,
                                  platform::InterfaceType link, std::optional<std::int64_t> usb) {
    host::DiscoveredReceiver r;
    r.id = id;
    r.name = name;
    r.model = model;
    r.pixelSize = pixelSize;
    r.endpoint = DemoData::endpoint();
    r.interfaceTypes = {link};
    r.usbDeviceID = usb;
    return r;
}

}  // namespace

const platform::ServiceEndpoint& DemoData::endpoint() {
    // Our service endpoints carry no host and port; the name says where the demo would point.
    static const platform::ServiceEndpoint value{"127.0.0.1:9", "", ""};
    return value;
}

const host::DiscoveredReceiver& DemoData::imac() {
    static const auto value = receiver("demo-imac", "iMac d\u2019Nilo", "iMac16,2", "4096x2304",
                                       platform::InterfaceType::wiredEthernet, std::nullopt);
    return value;
}

const host::DiscoveredReceiver& DemoData::ipad() {
    static const auto value = receiver("demo-ipad", "iPad Pro d\u2019Nilo", "iPad17,4", "2752x2064",
                                       platform::InterfaceType::wifi, 3);
    return value;
}

const host::DiscoveredReceiver& DemoData::mini() {
    static const auto value = receiver("demo-mini", "Mac mini du salon", "Macmini9,1", "3840x2160",
                                       platform::InterfaceType::wifi, std::nullopt);
    return value;
}

const host::HostStats& DemoData::streamingStats() {
    // The lambda runs once, on the first call. Its resolution and link agree with imac(), the
    // receiver that sessions() attaches these figures to.
    static const host::HostStats value = [] {
        host::HostStats s;
        s.fps = 60;
        s.bitrateMbps = 38;
        s.latencyMs = 14;
        s.receiverFPS = 60;
        s.codec = "H.264";
        s.resolution = "4096\u00d72304";
        s.link = core::LinkType::ethernet;
        s.hardwareEncoder = true;
        s.effectiveProfile = core::QualityProfile::text;
        s.planLink = core::LinkType::ethernet;
        return s;
    }();
    return value;
}

std::vector<host::DiscoveredReceiver> DemoData::receivers() {
    return {imac(), ipad(), mini()};
}

// mini() has no entry on purpose of showing a receiver without a session; the waiting iPad has one
// but no statistics yet.
std::map<std::string, host::SessionInfo> DemoData::sessions() {
    using State = host::HostSessionState;
    return {
        {imac().id, {State{State::Streaming{}}, streamingStats()}},
        {ipad().id, {State{State::AwaitingApproval{pairingCode}}, std::nullopt}},
    };
}

// Fields not set here keep the defaults of HostState.
HostState DemoData::state() {
    HostState state;
    state.receivers = receivers();
    state.sessions = sessions();
    state.hasScreenPermission = true;
    state.hasAccessibilityPermission = true;
    return state;
}

}  // namespace lumi::ui
